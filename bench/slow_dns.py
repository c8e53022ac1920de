#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# A name server for benchmarks that answers every question late: an A record for
# one name, no records for its other types, NXDOMAIN for every other name.
# Usage: slow_dns.py NAME ADDRESS DELAY_SECONDS [LISTEN_ADDRESS [PORT]]
import sys
import time

from dnslib import QTYPE, RCODE, RR, A
from dnslib.server import BaseResolver, DNSLogger, DNSServer


class SlowResolver(BaseResolver):
    def __init__(self, name, address, delay):
        self.name = name.rstrip(".").lower()
        self.address = address
        self.delay = delay

    def resolve(self, request, handler):
        time.sleep(self.delay)
        reply = request.reply()
        asked = str(request.q.qname).rstrip(".").lower()
        if asked != self.name:
            reply.header.rcode = RCODE.NXDOMAIN
        elif request.q.qtype == QTYPE.A:
            reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A(self.address), ttl=1))
        return reply


def main():
    name, address, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    listen = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    port = int(sys.argv[5]) if len(sys.argv) > 5 else 53
    quiet = DNSLogger(log="-recv,-send,-request,-reply,-truncated,-error,-data", prefix=False)
    server = DNSServer(SlowResolver(name, address, delay), address=listen, port=port, logger=quiet)
    server.start_thread()
    print("ready", flush=True)
    while server.isAlive():
        time.sleep(1)


if __name__ == "__main__":
    main()
