#!/usr/bin/env python3
"""Relay between an MCP client's stdio transport and the program's MCP socket.

The agent's MCP client starts this script and speaks JSON-RPC to it, one message
per line, on standard input and output. Each line read from standard input goes
to the program's loopback socket; each line from the socket goes to standard
output. The socket is opened when the first line arrives, so a copy started
without an agent (standard input at its end at once) leaves the program's single
connection free. The relay ends when either side closes.

Only the Python standard library is used. Diagnostics go to standard error;
standard output carries protocol messages only.
"""

import argparse
import os
import socket
import sys
import threading
import time

CONNECT_WAIT_SECONDS = 10.0
# Lines are read in pieces of at most this many bytes. A longer line goes on piece
# by piece: the program drops it and answers its client with an error, so the
# client does not wait for an answer that never comes.
PIECE_BYTES = 1024 * 1024


def log(text):
    sys.stderr.write("mcp_bridge: " + text + "\n")
    sys.stderr.flush()


def connect(host, port):
    deadline = time.monotonic() + CONNECT_WAIT_SECONDS
    while True:
        try:
            sock = socket.create_connection((host, port), timeout=5.0)
            sock.settimeout(None)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return sock
        except OSError as error:
            # The program may still be starting; try again until the wait runs out.
            if time.monotonic() >= deadline:
                log("cannot connect to %s:%d: %s" % (host, port, error))
                return None
            time.sleep(0.2)


def pump_socket_to_stdout(sock, done):
    out = sys.stdout.buffer
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            out.write(chunk)
            out.flush()
    except OSError:
        pass
    finally:
        done.set()


def pump_stdin_to_socket(host, port, state, done):
    stdin = sys.stdin.buffer
    in_line = False  # a piece of the current line has gone already
    try:
        while True:
            line = stdin.readline(PIECE_BYTES)
            if not line:
                # The last line may lack its line feed.
                if in_line and state["sock"] is not None:
                    state["sock"].sendall(b"\n")
                break
            if not in_line and not line.strip():
                continue
            in_line = not line.endswith(b"\n")
            if state["sock"] is None:
                sock = connect(host, port)
                if sock is None:
                    state["failed"] = True
                    break
                state["sock"] = sock
                threading.Thread(target=pump_socket_to_stdout, args=(sock, done), daemon=True).start()
            state["sock"].sendall(line)
    except OSError as error:
        log("the program closed the connection: %s" % error)
    finally:
        sock = state["sock"]
        if sock is None:
            done.set()
        else:
            try:
                sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            # Answers still on their way are passed on before the relay ends.
            threading.Timer(2.0, done.set).start()


def main(argv):
    parser = argparse.ArgumentParser(description="Relay MCP messages between stdio and the program's socket.")
    parser.add_argument("--port", type=int, default=56789, help="the program's MCP port (default 56789)")
    parser.add_argument("--bind", default="127.0.0.1", help="the address the program listens on")
    args = parser.parse_args(argv)
    if not 1 <= args.port <= 65535:
        log("port %d is not a port" % args.port)
        return 2
    state = {"sock": None, "failed": False}
    done = threading.Event()
    threading.Thread(target=pump_stdin_to_socket, args=(args.bind, args.port, state, done), daemon=True).start()
    # Either side ending ends the relay: the agent closing its pipe, or the program
    # closing (or refusing) the connection.
    done.wait()
    if state["sock"] is not None:
        state["sock"].close()
    sys.stdout.flush()
    return 1 if state["failed"] else 0


if __name__ == "__main__":
    code = main(sys.argv[1:])
    sys.stdout.flush()
    sys.stderr.flush()
    # A reader thread may still wait on standard input: end without joining it.
    os._exit(code)
