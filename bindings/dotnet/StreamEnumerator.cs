// Reading a stream object with await foreach: one future per item, driven
// without an allocation of its own per item.
//
// Hand-written; generate.py copies it beside the generated sources.
#nullable enable

using System;
using System.Collections.Generic;
using System.Threading;
using System.Threading.Tasks;
using System.Threading.Tasks.Sources;

namespace Vorc
{
    /// <summary>The enumerator of a stream object: each MoveNextAsync starts the
    /// stream's next-item future and drives it as <see cref="Calls"/> drives a
    /// call, with this object as the call. An item that is already waiting in
    /// the library (its poll answers Ready inside the poll) is taken on the
    /// caller's thread and returned as a completed ValueTask; otherwise the
    /// continuation queues this object to the thread pool, which polls again
    /// or takes the item and completes the ValueTask there.
    ///
    /// The stream's end (<typeparamref name="TEnd"/>) ends the enumeration;
    /// the token cancels the item being waited for; DisposeAsync before the
    /// end disposes the stream, so leaving await foreach early (break, an
    /// exception, a cancelled token) ends the stream's call at the hub.
    /// One MoveNextAsync at a time, as for every async enumerator.</summary>
    internal sealed class StreamEnumerator<T, TEnd> : Pending, IAsyncEnumerator<T>, IValueTaskSource<bool>
#if NET5_0_OR_GREATER
        , IThreadPoolWorkItem
#endif
        where TEnd : Exception
    {
        private const int Polling = 0, Waiting = 1, Signalled = 2;

        private readonly Func<ulong, ulong> _next; // the next-item future, for a clone of the stream's handle
        private readonly Family _family;
        private readonly Func<Outcome, CancellationToken, T> _finish;
        private readonly CancellationToken _token;
        private readonly CancellationTokenRegistration _registration;
        private ManualResetValueTaskSourceCore<bool> _result;
        private long _future;   // the item's future while one is started, else 0
        private int _armed;     // 1 from a poll's start until its first continuation
        private int _phase;     // Polling inside a poll; Waiting after it without a signal; Signalled
        private sbyte _poll;    // the signal's poll result, written before _phase becomes Signalled
        private bool _ended;
        private T _current = default!;

        internal StreamEnumerator(VorcObject stream, Func<ulong, ulong> next, Family family,
                                  Func<Outcome, CancellationToken, T> finish, CancellationToken token)
            : base(stream)
        {
            _next = next; _family = family; _finish = finish; _token = token;
            if (token.CanBeCanceled)
                _registration = token.Register(static state => ((Pending)state!).Cancel(), this);
        }

        public T Current => _current;

        public ValueTask<bool> MoveNextAsync()
        {
            if (_ended) return new ValueTask<bool>(false);
            try
            {
                _token.ThrowIfCancellationRequested();
                var future = _next(Owner!.Handle.CloneForCall());
                Interlocked.Exchange(ref _future, (long)future);
                Calls.Register(this);
                // A cancel that came before the future was published missed it.
                if (_token.IsCancellationRequested) _family.Cancel(future);
                _result.Reset();
                if (Drive()) return new ValueTask<bool>(Take());
                return new ValueTask<bool>(this, _result.Version);
            }
            catch (Exception e)
            {
                return new ValueTask<bool>(Task.FromException<bool>(e));
            }
        }

        public ValueTask DisposeAsync()
        {
            _registration.Dispose();
            // Left before its end: the stream's call ends at the hub. An ended
            // stream stays for its owner to dispose (its NextAsync still says so).
            if (!_ended) Owner!.Dispose();
            _ended = true;
            return default;
        }

        internal override void Cancel()
        {
            var future = (ulong)Volatile.Read(ref _future);
            if (future != 0) _family.Cancel(future);
        }

        internal override void Signal(sbyte poll)
        {
            if (Interlocked.Exchange(ref _armed, 0) != 1) return;
            _poll = poll;
            if (Interlocked.Exchange(ref _phase, Signalled) == Waiting) Schedule();
        }

        /// <summary>Polls until the future is Ready (true), or until a poll is left
        /// waiting for its continuation (false), which then schedules the rest.</summary>
        private bool Drive()
        {
            while (true)
            {
                Volatile.Write(ref _phase, Polling);
                Volatile.Write(ref _armed, 1);
                _family.Poll((ulong)_future, Key);
                if (Interlocked.CompareExchange(ref _phase, Waiting, Polling) == Polling) return false;
                if (_poll == Calls.Ready) return true;
            }
        }

        /// <summary>After Ready: completes and frees the future; true with the item
        /// in Current, false at the stream's end.</summary>
        private bool Take()
        {
            Calls.Unregister(this);
            var future = (ulong)Interlocked.Exchange(ref _future, 0);
            Outcome outcome;
            try
            {
                outcome = _family.Complete(future);
            }
            finally
            {
                _family.Free(future);
            }
            if (Disposed && outcome.Code == StatusCode.Cancelled) outcome = outcome.AsDisposed();
            try
            {
                _current = _finish(outcome, _token);
                return true;
            }
            catch (TEnd)
            {
                _ended = true;
                _current = default!;
                return false;
            }
        }

        private void Resume()
        {
            bool item;
            try
            {
                if (_poll != Calls.Ready && !Drive()) return;
                item = Take();
            }
            catch (Exception e)
            {
                _result.SetException(e);
                return;
            }
            _result.SetResult(item);
        }

#if NET5_0_OR_GREATER
        private void Schedule() => ThreadPool.UnsafeQueueUserWorkItem(this, preferLocal: false);

        void IThreadPoolWorkItem.Execute() => Resume();
#else
        private static readonly WaitCallback ResumeCallback = static state => ((StreamEnumerator<T, TEnd>)state!).Resume();

        private void Schedule() => ThreadPool.UnsafeQueueUserWorkItem(ResumeCallback, this);
#endif

        bool IValueTaskSource<bool>.GetResult(short token) => _result.GetResult(token);
        ValueTaskSourceStatus IValueTaskSource<bool>.GetStatus(short token) => _result.GetStatus(token);
        void IValueTaskSource<bool>.OnCompleted(Action<object?> continuation, object? state, short token,
                                                ValueTaskSourceOnCompletedFlags flags) =>
            _result.OnCompleted(continuation, state, token, flags);
    }
}
