"""A stand-in speech-dispatcher for tests that run the shell as a program: a unix socket that
answers the daemon's line protocol as the daemon does and records each message, one line
"rate=R language=L text=T" per message, with the settings the connection had when it came.
Cancels are recorded as their command line ("CANCEL SELF")."""

import os
import socket
import threading


class SpeechServiceStandIn:
    def __init__(self, socket_path):
        self.path = socket_path
        self.requests = []
        self._lock = threading.Lock()
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(socket_path)
        self._server.listen(8)
        threading.Thread(target=self._accept, daemon=True).start()

    def environment(self, bin_dir):
        """SPEECHD_ADDRESS for this socket, and SPEECHD_CMD for a stand-in daemon that fails
        at once: were nothing to answer here, no real daemon would start."""
        spawn = os.path.join(bin_dir, "speech-dispatcher")
        with open(spawn, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(spawn, 0o755)
        return {"SPEECHD_ADDRESS": "unix_socket:" + self.path, "SPEECHD_CMD": spawn}

    def recorded(self):
        with self._lock:
            return list(self.requests)

    def close(self):
        self._server.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        settings = {}
        buffer = b""
        in_data = False
        with conn:
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buffer += chunk
                while True:
                    if in_data:
                        if buffer.startswith(b".\r\n"):
                            data, buffer = b"", buffer[3:]
                        elif b"\r\n.\r\n" in buffer:
                            data, buffer = buffer.split(b"\r\n.\r\n", 1)
                        else:
                            break
                        text = data.decode("utf-8", "replace").replace("\r\n..", "\r\n.")
                        if text.startswith(".."):
                            text = text[1:]
                        with self._lock:
                            self.requests.append("rate=%s language=%s text=%s" % (
                                settings.get("RATE"), settings.get("LANGUAGE"), text))
                            count = len(self.requests)
                        conn.sendall(b"225-%d\r\n225 OK MESSAGE QUEUED\r\n" % count)
                        in_data = False
                        continue
                    if b"\r\n" not in buffer:
                        break
                    line, buffer = buffer.split(b"\r\n", 1)
                    line = line.decode("utf-8", "replace")
                    words = line.split(" ", 3)
                    command = line.upper()
                    if command.startswith("SET SELF ") and len(words) >= 3:
                        settings[words[2].upper()] = words[3] if len(words) > 3 else ""
                        conn.sendall(b"200 OK SET\r\n")
                    elif command.startswith("CANCEL "):
                        with self._lock:
                            self.requests.append(command)
                        conn.sendall(b"213 OK CANCELED\r\n")
                    elif command == "SPEAK":
                        in_data = True
                        conn.sendall(b"230 OK RECEIVING DATA\r\n")
                    else:
                        conn.sendall(b"300 ERR UNKNOWN COMMAND\r\n")
