#!/usr/bin/env python3
"""python_bench: the Python binding against grpcio's asyncio client on one hub.

    python3 bench/python_bench.py [--build DIR] [--rounds N] [--calls N]
                                  [--events N] [--profile unary|stream]

Both clients run in this process on one asyncio loop against one vhub-sim,
in interleaved rounds that alternate which side goes first:

  unary   client.get_shot_delay(device) / GetShotDelay, one call at a time,
          in blocks of 50 calls that alternate between the sides: the
          median round trip, and the process's CPU time per call
          (time.process_time over the blocks: our runtime thread and grpc's
          threads count, the hub is another process). Each call encodes its
          request: our Device argument, grpc's Device message.
  stream  `async for` over client.subscribe_events() / grpcio's
          SubscribeEvents stream with each message parsed by protobuf
          (Event.FromString): events per second and CPU per event, with the
          hub offering far more events than either reads.

Prints the medians over the rounds and the median of the per-round ratios
(ours / grpcio), against the goals: a round trip at most 0.8 times
grpcio's, at least twice its events per second. --profile runs our side of
one benchmark once more under cProfile and prints where its time goes.

grpcio's classes are generated at run time from proto/hub.proto with
`protoc --python_out` into a temporary folder. Needs Debian's python3-grpcio
and python3-protobuf (so Debian's /usr/bin/python3), protoc, and root: the
binding's Client always connects to "@vhub.sock", so the program moves into
a network namespace of its own (`unshare --net`) and starts vhub-sim there
on that name. Run by hand, never by ctest.
"""
from __future__ import annotations

import argparse
import asyncio
import cProfile
import os
import pstats
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SERVICE = "/vorlin.service_interface.Service/"
SIM_ARGS = ["--devices", "4", "--rate", "10000", "--accel-rate", "10000"]
OFFERED = 4 * (10000 + 10000)  # tracking and accelerometer samples per second
PHASE_LIMIT_S = 120  # a phase that takes longer has hung: stop


def parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", type=Path, default=ROOT / "build", help="the build folder")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--calls", type=int, default=2000, help="unary calls per side and round")
    p.add_argument("--events", type=int, default=30000, help="events per side and round")
    p.add_argument("--profile", choices=("unary", "stream"),
                   help="also profile our side of this benchmark")
    return p.parse_args()


def enter_namespace() -> None:
    """Runs this program again in a network namespace of its own."""
    if os.environ.get("VORC_BENCH_NAMESPACE") == "yes":
        return
    if os.geteuid() != 0:
        sys.exit("python_bench: needs root, for a network namespace of its own")
    os.environ["VORC_BENCH_NAMESPACE"] = "yes"
    os.execvp("unshare", ["unshare", "--net", sys.executable, *sys.argv])


def hub_listening() -> bool:
    """Whether a socket listens on "@vhub.sock" (flag __SO_ACCEPTCON)."""
    with open("/proc/net/unix") as f:
        return any(fields[3] == "00010000" and fields[7:] == ["@vhub.sock"]
                   for fields in map(str.split, f))


def start_sim(sim: Path, log) -> subprocess.Popen:
    proc = subprocess.Popen([str(sim), *SIM_ARGS], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while not hub_listening():
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            sys.exit(f"python_bench: {sim} did not start listening on @vhub.sock")
        time.sleep(0.05)
    return proc


def grpc_messages(tmp: str):
    subprocess.run(["protoc", f"--python_out={tmp}", f"-I{ROOT / 'proto'}",
                    str(ROOT / "proto" / "hub.proto")], check=True)
    sys.path.insert(0, tmp)
    import hub_pb2
    return hub_pb2


# ---- the two clients ----------------------------------------------------------------


class Ours:
    name = "vorc"

    def __init__(self, vorc):
        self.vorc = vorc

    async def open(self) -> None:
        self.client = self.vorc.Client()
        await self.client.connect()
        self.device = (await self.client.get_device_list())[0]

    async def unary(self) -> None:
        await self.client.get_shot_delay(self.device)

    async def stream(self, warmup: int, count: int) -> tuple[float, float]:
        async with await self.client.subscribe_events() as events:
            return await read_events(events, warmup, count)

    async def close(self) -> None:
        self.client.close()


class Grpcio:
    name = "grpcio"

    def __init__(self, grpc, pb):
        self.grpc, self.pb = grpc, pb

    async def open(self) -> None:
        pb = self.pb
        self.channel = self.grpc.aio.insecure_channel("unix-abstract:vhub.sock")
        list_devices = self.channel.unary_unary(
            SERVICE + "GetDeviceList", request_serializer=pb.EmptyMessage.SerializeToString,
            response_deserializer=pb.DeviceListReply.FromString)
        self.get_shot_delay = self.channel.unary_unary(
            SERVICE + "GetShotDelay", request_serializer=pb.Device.SerializeToString,
            response_deserializer=pb.GetShotDelayReply.FromString)
        self.subscribe_events = self.channel.unary_stream(
            SERVICE + "SubscribeEvents", request_serializer=pb.EmptyMessage.SerializeToString,
            response_deserializer=pb.Event.FromString)
        self.device = (await list_devices(self.pb.EmptyMessage())).device_list[0]

    async def unary(self) -> None:
        await self.get_shot_delay(self.device)

    async def stream(self, warmup: int, count: int) -> tuple[float, float]:
        call = self.subscribe_events(self.pb.EmptyMessage())
        try:
            return await read_events(call, warmup, count)
        finally:
            call.cancel()

    async def close(self) -> None:
        await self.channel.close()


async def read_events(stream, warmup: int, count: int) -> tuple[float, float]:
    """Reads `warmup` events, then `count` more: (seconds, CPU seconds) of those."""
    n, end = 0, warmup + count
    async for _ in stream:
        n += 1
        if n == warmup:
            start, cpu = time.perf_counter(), time.process_time()
        elif n == end:
            return time.perf_counter() - start, time.process_time() - cpu
    raise RuntimeError(f"the event stream ended after {n} events")


async def unary_round(sides, calls: int, block: int = 50) -> dict[str, dict[str, float]]:
    """`calls` calls of each side, in blocks that alternate between the
    sides, so that both meet the same load of the machine."""
    times = {s.name: [] for s in sides}
    cpu = {s.name: 0.0 for s in sides}
    for s in sides:
        for _ in range(calls // 10):  # warm-up
            await s.unary()
    for i in range(max(calls // block, 1)):
        for s in sides if i % 2 == 0 else sides[::-1]:
            start = time.process_time()
            for _ in range(block):
                t = time.perf_counter()
                await s.unary()
                times[s.name].append(time.perf_counter() - t)
            cpu[s.name] += time.process_time() - start
    return {name: {"latency": statistics.median(times[name]) * 1e6,
                   "cpu_call": cpu[name] / len(times[name]) * 1e6} for name in times}


async def stream_round(side, events: int) -> dict[str, float]:
    seconds, cpu = await side.stream(max(events // 10, 100), events)
    return {"rate": events / seconds, "cpu_event": cpu / events * 1e6}


# ---- rounds and the table ------------------------------------------------------------

ROWS = [  # key, label, unit, goal for ours/grpcio (None: none), lower is better
    ("latency", "round trip p50", "us", 0.8, True),
    ("cpu_call", "CPU per call", "us", None, True),
    ("rate", "events per second", "1/s", 2.0, False),
    ("cpu_event", "CPU per event", "us", None, True),
]


async def run(args, sides) -> dict[str, dict[str, list[float]]]:
    results = {s.name: {key: [] for key, *_ in ROWS} for s in sides}
    for s in sides:
        await s.open()
    try:
        for r in range(args.rounds):
            order = sides if r % 2 == 0 else sides[::-1]
            async with asyncio.timeout(PHASE_LIMIT_S):
                for name, values in (await unary_round(order, args.calls)).items():
                    for key, value in values.items():
                        results[name][key].append(value)
            for s in order:
                async with asyncio.timeout(PHASE_LIMIT_S):
                    for key, value in (await stream_round(s, args.events)).items():
                        results[s.name][key].append(value)
            print(f"round {r + 1}/{args.rounds}", file=sys.stderr)
        if args.profile:
            await profile(sides[0], args)
    finally:
        for s in sides:
            await s.close()
    return results


async def profile(ours, args) -> None:
    profiler = cProfile.Profile()
    profiler.enable()
    if args.profile == "unary":
        for _ in range(args.calls):
            await ours.unary()
    else:
        await ours.stream(100, args.events)
    profiler.disable()
    print(f"\ncProfile of our side, {args.profile} ({args.calls} calls or {args.events} events)")
    pstats.Stats(profiler, stream=sys.stdout).sort_stats("tottime").print_stats(20)


def report(args, results, load: tuple[float, float]) -> None:
    ours, theirs = results["vorc"], results["grpcio"]
    print(f"\npython_bench: {args.rounds} rounds, {args.calls} calls and {args.events} events "
          f"per side and round;\nvhub-sim {' '.join(SIM_ARGS)} (offers {OFFERED} events/s); "
          f"load average {load[0]:.2f} before, {load[1]:.2f} after\n")
    print(f"  {'median over rounds':28} {'vorc':>10} {'grpcio':>10} {'vorc/grpcio':>12}  goal")
    for key, label, unit, goal, lower in ROWS:
        if key == "latency":
            print("get_shot_delay / GetShotDelay, one call at a time")
        elif key == "rate":
            print("subscribe_events / SubscribeEvents, as fast as the reader goes")
        ratio = statistics.median(a / b for a, b in zip(ours[key], theirs[key]))
        verdict = ""
        if goal is not None:
            met = ratio <= goal if lower else ratio >= goal
            verdict = f"{'<=' if lower else '>='} {goal}: {'met' if met else 'MISSED'}"
        print(f"  {label + ' (' + unit + ')':28} {statistics.median(ours[key]):10.1f} "
              f"{statistics.median(theirs[key]):10.1f} {ratio:12.3f}  {verdict}")
    print("\nper round (vorc/grpcio):")
    for key, label, unit, *_ in ROWS:
        pairs = " ".join(f"{a:.0f}/{b:.0f}" for a, b in zip(ours[key], theirs[key]))
        print(f"  {label + ' ' + unit:24} {pairs}")


def main() -> int:
    args = parse_args()
    enter_namespace()
    library = args.build / "vorc" / "libvorc.so"
    sim = args.build / "vhub_sim" / "vhub-sim"
    for path in (library, sim, args.build / "bindings" / "python" / "vorc"):
        if not path.exists():
            sys.exit(f"python_bench: {path} is missing: build the targets vorc, "
                     "python_binding and vhub-sim first")
    try:
        import grpc
        import grpc.aio
    except ImportError:
        sys.exit("python_bench: needs grpcio (Debian's python3-grpcio): "
                 "run it with /usr/bin/python3")
    os.environ["VORC_LIBRARY"] = str(library.resolve())
    sys.path.insert(0, str(args.build / "bindings" / "python"))
    import vorc

    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as tmp:
        pb = grpc_messages(tmp)
        hub = start_sim(sim, open(Path(tmp) / "sim.log", "w"))
        try:
            results = asyncio.run(run(args, [Ours(vorc), Grpcio(grpc, pb)]))
        finally:
            hub.terminate()
            hub.wait(timeout=10)
    report(args, results, (load, os.getloadavg()[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
