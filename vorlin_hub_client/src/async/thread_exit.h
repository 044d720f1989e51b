// Letting a thread's end pass.
//
// pthread_exit ends a thread by unwinding its stack with an exception that
// no handler may stop (abi::__forced_unwind): a catch (...) that swallows
// it aborts the process. A continuation may call it on any thread that
// calls the continuation, so every catch-all on such a path catches
// abi::__forced_unwind first and rethrows it, in a function marked
// VORC_CATCHES_THREAD_EXIT: that handler's parameter binds to no object,
// which the undefined-behaviour sanitizer's null check would report.
#ifndef VORLIN_HUB_CLIENT_ASYNC_THREAD_EXIT_H_
#define VORLIN_HUB_CLIENT_ASYNC_THREAD_EXIT_H_

#include <cxxabi.h>

#define VORC_CATCHES_THREAD_EXIT __attribute__((no_sanitize("null")))

#endif  // VORLIN_HUB_CLIENT_ASYNC_THREAD_EXIT_H_
