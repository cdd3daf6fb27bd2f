"""A UDP relay on 127.0.0.1 that holds every datagram for a fixed time, both ways: a slow link
between one QUIC client and a server on loopback.

Usage: delay_relay.py LISTEN_PORT SERVER_PORT SECONDS_EACH_WAY; prints "ready" once it listens."""

import heapq
import select
import socket
import sys
import time

listen_port, server_port, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind(("127.0.0.1", listen_port))
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
back.connect(("127.0.0.1", server_port))
print("ready", flush=True)

client = None
due = []  # (time to send, sequence, towards the server, datagram)
sequence = 0
while True:
    timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
    readable, _, _ = select.select([front, back], [], [], timeout)
    for sock in readable:
        try:
            data, sender = sock.recvfrom(65536)
        except ConnectionRefusedError:
            continue
        if sock is front:
            client = sender
        heapq.heappush(due, (time.monotonic() + delay, sequence, sock is front, data))
        sequence += 1
    while due and due[0][0] <= time.monotonic():
        _, _, to_server, data = heapq.heappop(due)
        if to_server:
            back.send(data)
        elif client is not None:
            front.sendto(data, client)
