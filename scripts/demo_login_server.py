#!/usr/bin/env python3
"""A stand-in for the game's login server: accepts connections on 127.0.0.1 and prints the
bytes each one sends, in hexadecimal."""
import socket
import sys

port = int(sys.argv[1])
with socket.create_server(("127.0.0.1", port)) as server:
    print(f"login server listening on 127.0.0.1:{port}", flush=True)
    while True:
        connection, _ = server.accept()
        with connection:
            received = b""
            while chunk := connection.recv(4096):
                received += chunk
            if received:  # the demo script's readiness check sends nothing
                print("probe received:", received.hex(" ").upper(), flush=True)
