#!/usr/bin/env python3
"""Writes the seeds of the http2_response fuzz target into a folder.

The target's connection has three calls in flight (a unary call on stream
1, a server stream on 3, a unary call on 5) and has read the hub's empty
SETTINGS; a seed is what the hub sends next. Two kinds of seed:
- real hub traffic: with --hub SOCKET, the bytes a running vhub-sim sends
  for those three requests, read for half a second;
- scripted faults: header blocks over many CONTINUATION frames, malformed
  grpc-status values, HTTP errors with bodies, resets, GOAWAY variants, bad
  UTF-8 in grpc-message.

usage: make_http2_seeds.py OUT_DIR [--hub @vhub.sock]
"""
import os
import socket
import struct
import sys
import time

SERVICE = "/vorlin.service_interface.Service/"


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream) + payload


def hpack_len(n):
    if n < 127:
        return bytes([n])
    out, n = bytearray([127]), n - 127
    while n >= 128:
        out.append(n % 128 + 128)
        n //= 128
    out.append(n)
    return bytes(out)


def block(fields):
    out = b""
    for name, value in fields:
        name = name.encode() if isinstance(name, str) else name
        value = value.encode() if isinstance(value, str) else value
        out += b"\x00" + hpack_len(len(name)) + name + hpack_len(len(value)) + value
    return out


def headers(stream, fields, end, piece=0):
    b = block(fields)
    end_flag = 1 if end else 0
    if piece == 0 or len(b) <= piece:
        return frame(1, end_flag | 4, stream, b)
    out = frame(1, end_flag, stream, b[:piece])
    for at in range(piece, len(b), piece):
        last = at + piece >= len(b)
        out += frame(9, 4 if last else 0, stream, b[at:at + piece])
    return out


def grpc_frame(message, flag=0):
    return bytes([flag]) + struct.pack(">I", len(message)) + message


HEAD = [(":status", "200"), ("content-type", "application/grpc")]


def ok_reply(stream, message):
    return headers(stream, HEAD, False) + frame(0, 0, stream, grpc_frame(message)) + \
        headers(stream, [("grpc-status", "0")], True)


def scripted():
    seeds = {
        "all_ok": ok_reply(1, b"\x08\x07") +
        headers(3, HEAD, False) + frame(0, 0, 3, grpc_frame(b"") * 3) +
        headers(3, [("grpc-status", "0")], True) + ok_reply(5, b""),
        "continuations": headers(1, HEAD + [("x-a", "v" * 200)], False, 1) +
        frame(0, 0, 1, grpc_frame(b"\x08\x01")) +
        headers(1, [("grpc-status", "0")], True, 1),
        "oversized_block": headers(3, HEAD + [("x-%d" % i, "m" * 30000) for i in range(3)],
                                   False, 16000) + ok_reply(1, b"\x08\x02"),
        "http_404_html": headers(1, [(":status", "404"), ("content-type", "text/html")], False) +
        frame(0, 1, 1, b"<html>no</html>"),
        "http_503": headers(3, [(":status", "503")], True),
        "trailers_only": headers(1, HEAD + [("grpc-status", "14"), ("grpc-message", "down")], True),
        "bad_utf8_message": headers(5, HEAD, False) +
        headers(5, [("grpc-status", "3"), ("grpc-message", "%FF%C3bad"), ("x-raw", b"\xff")], True),
        "rst_no_error": frame(3, 0, 1, b"\0\0\0\0") + frame(3, 0, 3, b"\0\0\0\x08"),
        "rst_after_headers": headers(3, HEAD, False) + frame(0, 0, 3, grpc_frame(b"ab")[:4]) +
        frame(3, 0, 3, b"\0\0\0\x02"),
        "goaway_last_1": frame(7, 0, 0, b"\0\0\0\x01\0\0\0\0bye") + ok_reply(1, b""),
        "goaway_error": frame(7, 0, 0, b"\0\0\0\0\0\0\0\x01"),
        "compressed": headers(3, HEAD, False) + frame(0, 0, 3, grpc_frame(b"\x08\x01", 1)),
        "too_long": headers(5, HEAD, False) + frame(0, 0, 5, b"\0\x00\x40\x00\x01"),
    }
    for code in ["", "abc", "-1", "17", "18446744073709551616", "007"]:
        seeds["status_" + (code or "empty")] = headers(1, HEAD, False) + \
            headers(1, [("grpc-status", code)], True)
    return seeds


def request(stream, method):
    return headers(stream, [(":method", "POST"), (":scheme", "http"),
                            (":authority", "[::]:50051"), (":path", SERVICE + method),
                            ("content-type", "application/grpc"), ("te", "trailers")], False) + \
        frame(0, 1, stream, grpc_frame(b""))


def from_hub(name):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("\0" + name.lstrip("@"))
    s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0) +
              request(1, "GetDeviceList") + request(3, "SubscribeEvents") +
              request(5, "GetShotDelay"))
    s.settimeout(0.1)
    got, until = b"", time.time() + 0.5
    while time.time() < until:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        got += chunk
    s.close()
    return got


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = scripted()
    if "--hub" in sys.argv:
        traffic = from_hub(sys.argv[sys.argv.index("--hub") + 1])
        seeds["hub_traffic"] = traffic
        seeds["hub_traffic_start"] = traffic[:4096]
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
