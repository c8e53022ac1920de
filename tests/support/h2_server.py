#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An HTTPS server that speaks HTTP/2 alone (ALPN h2), on a free port of 127.0.0.1.

Every request gets the same answer: the status and header fields given, then the bytes of
--body, then, when --repeated names a file that is not empty, its bytes again and again, as
the client's flow control window allows, until the client resets the stream or goes away.

Standard output: "port N" once it listens, then one JSON line per request
({"path", "accept-encoding"}), one per stream the client reset ({"reset": true}), one per
connection that ended ({"closed": true}), and one per connection that did not choose h2
({"protocol": ...}).
"""

import argparse
import json
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.events
import h2.exceptions

lock = threading.Lock()


def say(record):
    with lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


class Answer:
    def __init__(self, arguments):
        self.status = str(arguments.status)
        self.headers = [tuple(part.strip() for part in field.split(":", 1)) for field in arguments.header]
        with open(arguments.body, "rb") as body:
            self.body = body.read()
        self.repeated = b""
        if arguments.repeated:
            with open(arguments.repeated, "rb") as repeated:
                self.repeated = repeated.read()


def serve(tls, answer):
    if tls.selected_alpn_protocol() != "h2":
        say({"protocol": tls.selected_alpn_protocol()})
        tls.close()
        return
    connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    connection.initiate_connection()
    tls.sendall(connection.data_to_send())
    # What each open stream has left to send, and whether it goes on without end.
    pending = {}

    def send_what_fits():
        for stream_id in list(pending):
            left, endless = pending[stream_id]
            while True:
                if not left and endless:
                    left = answer.repeated
                if not left:
                    connection.end_stream(stream_id)
                    del pending[stream_id]
                    break
                room = min(connection.local_flow_control_window(stream_id), connection.max_outbound_frame_size)
                if room <= 0:
                    pending[stream_id] = (left, endless)
                    break
                connection.send_data(stream_id, left[:room])
                left = left[room:]
        tls.sendall(connection.data_to_send())

    try:
        while True:
            data = tls.recv(65536)
            if not data:
                return
            for event in connection.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    headers = {name.decode(): value.decode() for name, value in event.headers}
                    say({"path": headers.get(":path"), "accept-encoding": headers.get("accept-encoding")})
                    connection.send_headers(event.stream_id, [(":status", answer.status)] + answer.headers)
                    pending[event.stream_id] = (answer.body, bool(answer.repeated))
                elif isinstance(event, h2.events.StreamReset):
                    pending.pop(event.stream_id, None)
                    say({"reset": True})
                elif isinstance(event, h2.events.ConnectionTerminated):
                    return
            send_what_fits()
    except (OSError, h2.exceptions.ProtocolError):
        return
    finally:
        tls.close()
        say({"closed": True})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--body", required=True)
    parser.add_argument("--repeated")
    arguments = parser.parse_args()
    answer = Answer(arguments)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    say_port = "port %d\n" % listener.getsockname()[1]
    sys.stdout.write(say_port)
    sys.stdout.flush()
    while True:
        client, _ = listener.accept()
        try:
            tls = context.wrap_socket(client, server_side=True)
        except (OSError, ssl.SSLError):
            client.close()
            continue
        threading.Thread(target=serve, args=(tls, answer), daemon=True).start()


if __name__ == "__main__":
    main()
