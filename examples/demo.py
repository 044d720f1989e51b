#!/usr/bin/env python3
"""demo.c's tour of the hub, through the Python binding: demo.py [--seconds N]

Exit status 0 when every call behaved, 1 when the hub is not there or a call failed."""
import argparse, asyncio, contextlib, re, sys
from collections import Counter

import vorc


def kind(e):  # Event.DeviceEvent carrying a DeviceEventKind.TrackingEvent: "tracking"
    name = type(e.value.kind if isinstance(e, vorc.Event.DeviceEvent) else e).__name__
    return re.sub(r"(?<!^)(?=[A-Z])", "-", name.removesuffix("Event")).lower()


async def show_next(stream, label, show=lambda ms: f"{ms} ms"):  # the next item within 1 s
    with contextlib.suppress(TimeoutError):
        return print(f"  {label} {show(await asyncio.wait_for(stream.next(), 1))}")
    print(f"  {label} none within 1 s")


async def tour(c):
    print("\n== Devices")
    for d in (devices := await c.get_device_list()):
        print(f'  "{d.name}"\n      uuid {d.uuid.hex(":")}, transport {d.transport.name}, '
              f"firmware {'.'.join(map(str, d.firmware_version or ())) or 'none'}, product id "
              f"{'none' if d.product_id is None else f'0x{d.product_id:04x}'}\n      events over "
              f"{d.events_transport.name} ({'' if d.events_connected else 'not '}connected), "
              f"capabilities 0x{d.capabilities:02x}")
    print("\n== Accessories")
    for a in await c.get_accessory_map():
        i = a.status.info
        print(f'  {a.key.to_bytes(8, "little")[:6].hex(":")}  "{i.name}"  {i.ty.name}, '
              f"{'' if a.status.connected else 'not '}connected, "
              + ("unassigned" if i.assignment is None else f"assigned to 0x{i.assignment:012x}"))
    print("\n== Screen 0")
    try:
        s = await c.get_screen_info_by_id(0)
        for label, p in (("top-left", s.tl), ("top-right", s.tr), ("bottom-left", s.bl),
                         ("bottom-right", s.br)):
            print(f"  {label:<12} ({p.x:.3f}, {p.y:.3f})")
    except vorc.NotConnected:  # what a hub without that screen answers
        print("  the hub reports no screen 0")
    print("\n== Shot delays")
    for d in devices:
        print(f"  {d.name:<24} {await c.get_shot_delay(d)} ms")
    if devices:
        d = devices[0]
        print(f"\n== Reading a register\n  {d.name}: port 0, bank 0, address 0x00 = "
              f"0x{await c.read_register(d, 0, 0, 0):02x}")
        print(f"\n== Changing the shot delay of {d.name}")
        async with await c.subscribe_shot_delay(d) as stream:
            await show_next(stream, "stream: value")
            before = await c.get_shot_delay(d)
            for delay in (before + 10 if before <= 65525 else before - 10, before):
                await c.set_shot_delay(d, delay)
                print(f"  set_shot_delay({delay} ms): done")
                if delay != before:
                    print(f"  get_shot_delay: {await c.get_shot_delay(d)} ms (was {before} ms)")
                    await show_next(stream, "stream: update")
    print("\n== Device list stream")
    async with await c.subscribe_device_list() as stream:
        await show_next(stream, "first update:", lambda list_: f"{len(list_)} device(s)")


async def live_events(c, seconds, history, totals, stamps):
    """Events by kind each second, with each device's latest aim; 1 if the hub went for good."""
    print(f"\n== Live events for {seconds} s")
    aims, events, start = {}, await c.subscribe_events(), asyncio.get_running_loop().time()
    for second in range(1, seconds + 1):
        counts = Counter()
        with contextlib.suppress(TimeoutError):
            async with asyncio.timeout_at(start + second):
                while True:
                    if events is None:  # the hub went away: subscribe again once it is back
                        try:
                            events = await c.subscribe_events()
                            print("  the hub is back: subscribed again")
                        except vorc.Error:
                            await asyncio.sleep(0.2)
                        continue
                    async for e in events:
                        counts[k := kind(e)] += 1
                        if k == "tracking":
                            sample = e.value.kind.value
                            aims[e.value.device.uuid] = (e.value.device.name, sample.aimpoint)
                            history.push(sample)
                            stamps[1 if stamps else 0:] = [sample.timestamp]  # first, last
                    print("  the hub ended the event stream: subscribing again")
                    events.close()
                    events = None
        totals.update(counts)
        by_kind = ", ".join(f"{k} {n}" for k, n in counts.most_common())
        print(f"  [{second:2} s] {counts.total():5} events" + (f": {by_kind}" if counts else ""))
        for name, p in aims.values():
            print(f"         aim of {name:<24} ({p.x:9.3f}, {p.y:9.3f})")
    if events is None:
        return 1
    events.close()
    return 0


async def main(seconds):
    async with vorc.Client() as c:
        try:
            await c.connect()
        except vorc.Error as e:
            sys.exit("no hub on @vhub.sock: start vhub-sim (or the hub) and try again\n"
                     "  connect failed: " + str(e).replace("\n", "\n  "))
        print(f"vorc Python demo, libvorc from {vorc.library_path()}\n"
              "connected to the hub on @vhub.sock")
        history, totals, stamps, failures = vorc.TrackingHistory(1024), Counter(), [], 0
        try:
            await tour(c)
            failures = await live_events(c, seconds, history, totals, stamps)
            print(f"\n== Summary\n  events received: {totals.total()}")
            for k, n in totals.most_common():
                print(f"    {k:<22} {n:8}")
            print(f"  tracking history: {totals['tracking']} sample(s) pushed, "
                  "keeps the last 1024")
            t = (stamps[0] + (stamps[-1] - stamps[0]) % 2**32 // 2) % 2**32 if stamps else 0
            for label, s in (("latest:", history.latest()),  # and the sample halfway
                             (f"closest to t={t}:", history.get_closest(t))):
                print(f"    {label:<26} " + ("none" if s is None else (
                    f"t={s.timestamp} aim ({s.aimpoint.x:.3f}, {s.aimpoint.y:.3f}) "
                    f"distance {s.distance:.2f} screen {s.screen_id}")))
        except vorc.Error as e:  # the tour stops at a call that fails
            print(f"  failed: {e}", file=sys.stderr)
            failures += 1
        print(f"  calls that failed: {failures}")
        return 1 if failures else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=int, default=5, metavar="N",
                        help="of live events, 0 to 3600 (default 5)")
    if not 0 <= (args := parser.parse_args()).seconds <= 3600:
        parser.error("--seconds: N from 0 to 3600")
    sys.stdout.reconfigure(line_buffering=True)  # keeps stdout and stderr in order
    with contextlib.suppress(KeyboardInterrupt):
        sys.exit(asyncio.run(main(args.seconds)))
    sys.exit(130)
