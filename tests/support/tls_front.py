#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A TLS front for a local plain-HTTP server, as a CDN is for a real one.

Every connection shares one server context, so a client that offers the session of an
earlier connection resumes it (Qt's own server sockets each have a context of their own and
resume nothing). The front counts the bytes on the wire in both directions, TLS records
included, and tells apart full handshakes from resumed ones.

Standard output: "port N" once it listens, then one JSON line per connection when it closes.
A line "tally" on standard input prints the totals over all connections so far, open ones
included, as one JSON line.
"""

import argparse
import json
import select
import socket
import ssl
import sys
import threading

lock = threading.Lock()
totals = {"received": 0, "sent": 0, "connections": 0, "resumed": 0, "open": 0, "failed": 0}


def say(record):
    with lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def count(**changes):
    with lock:
        for key, value in changes.items():
            totals[key] += value


def serve(client, context, upstream_port):
    incoming = ssl.MemoryBIO()
    outgoing = ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    record = {"received": 0, "sent": 0, "resumed": False, "version": None, "error": None}
    upstream = None
    handshaken = False

    def flush():
        data = outgoing.read()
        if data:
            client.sendall(data)
            record["sent"] += len(data)
            count(sent=len(data))

    try:
        upstream = socket.create_connection(("127.0.0.1", upstream_port))
        while True:
            readable, _, _ = select.select([client, upstream], [], [])
            if client in readable:
                data = client.recv(65536)
                if not data:
                    break
                record["received"] += len(data)
                count(received=len(data))
                incoming.write(data)
                if not handshaken:
                    try:
                        tls.do_handshake()
                        handshaken = True
                        record["resumed"] = tls.session_reused
                        record["version"] = tls.version()
                        count(resumed=1 if tls.session_reused else 0)
                    except ssl.SSLWantReadError:
                        pass
                    flush()
                if handshaken:
                    closed = False
                    while True:
                        try:
                            chunk = tls.read(65536)
                        except ssl.SSLWantReadError:
                            break
                        except ssl.SSLZeroReturnError:
                            closed = True
                            break
                        if not chunk:
                            break
                        upstream.sendall(chunk)
                    flush()
                    if closed:
                        break
            if upstream in readable:
                data = upstream.recv(65536)
                if not data:
                    # The server closed: so does the front, with a close_notify.
                    try:
                        tls.unwrap()
                    except ssl.SSLError:
                        pass
                    flush()
                    break
                tls.write(data)
                flush()
    except (OSError, ssl.SSLError) as error:
        record["error"] = str(error)
        count(failed=1)
    finally:
        count(open=-1)
        client.close()
        if upstream is not None:
            upstream.close()
        say({"connection": record})


def read_commands():
    for line in sys.stdin:
        if line.strip() == "tally":
            with lock:
                snapshot = dict(totals)
            say({"tally": snapshot})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chain", required=True, help="PEM: the leaf, then its intermediates")
    parser.add_argument("--key", required=True)
    parser.add_argument("--upstream", type=int, required=True, help="port of the plain server")
    parser.add_argument("--tickets", type=int, default=2, help="session tickets after each handshake")
    arguments = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.chain, arguments.key)
    context.num_tickets = arguments.tickets

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    say_port = "port %d\n" % listener.getsockname()[1]
    with lock:
        sys.stdout.write(say_port)
        sys.stdout.flush()

    threading.Thread(target=read_commands, daemon=True).start()
    while True:
        client, _ = listener.accept()
        count(connections=1, open=1)
        threading.Thread(target=serve, args=(client, context, arguments.upstream), daemon=True).start()


if __name__ == "__main__":
    main()
