#!/usr/bin/env python3
"""A stand-in for the tessary manager on loopback, for the program tests.

Answers the server's ticket verification: a ticket that starts with "UID-" is
accepted for a Linux device with a 64 MB voxel budget, any other is refused.
Accepts the server's analytics posts. Every request line is appended to the
log file, and the port it listens on is written to the port file once it listens.

usage: tessary_manager.py <port file> <log file>
"""
import http.server
import json
import sys
import urllib.parse


class Manager(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def note(self):
        with open(sys.argv[2], "a", encoding="utf-8") as log:
            key = "with key" if self.headers.get("X-Internal-Api-Key") else "without key"
            log.write(f"{self.command} {self.path} {key}\n")

    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.note()
        url = urllib.parse.urlparse(self.path)
        if url.path.endswith("/v1/server/verify-client-by-ticket"):
            ticket = urllib.parse.parse_qs(url.query).get("connectionTicket", [""])[0]
            if ticket.startswith("UID-"):
                self.answer({"result": 1, "presence_id": "presence-" + ticket[-4:],
                             "device": {"platform": "Linux", "voxelBudgetMB": 64}})
            else:
                self.answer({"result": 0, "error": "unknown ticket"})
        else:
            self.send_error(404)

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length", "0") or 0)
        self.rfile.read(min(length, 1 << 20))
        self.answer({"result": 1})


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manager)
    with open(sys.argv[1] + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
