#!/usr/bin/python3
"""Another user of the same machine, for the sign-in tests (started as another uid). Two roles:

  other_user.py steal COUNT   reads every process's arguments (/proc/*/cmdline, which every user may
                              read) until it has found COUNT sign-in addresses (a start page on
                              localhost:12345 or a provider's authorize address), then opens each as
                              its own account would: it follows the redirects with the header
                              "X-Account: mallory" (the fixtures sign that account in) and keeps the
                              cookies localhost sets. One JSON line per address: the address, every
                              status on the way and the last answer's body.
  other_user.py hold-ipv6 PORT  listens on [::1]:PORT, prints "ready", and prints "received" for each
                              connection, until its standard input closes.
"""

import http.client
import json
import os
import socket
import sys
import threading
import time
from urllib.parse import urlsplit


def addresses_in_arguments():
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        for argument in arguments:
            text = argument.decode("utf-8", "replace")
            if text.startswith("http://") and ("localhost:12345/" in text or "authorize" in text):
                found.append(text)
    return found


def open_as_mallory(address):
    cookies = {}
    statuses = []
    url, body = address, ""
    for _ in range(6):
        parts = urlsplit(url)
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)
        headers = {"X-Account": "mallory"}
        if parts.hostname == "localhost" and cookies:
            headers["Cookie"] = "; ".join(f"{name}={value}" for name, value in cookies.items())
        try:
            connection.request("GET", parts.path + ("?" + parts.query if parts.query else ""), headers=headers)
            answer = connection.getresponse()
            body = answer.read().decode("utf-8", "replace")
        except OSError as error:
            statuses.append(str(error))
            break
        statuses.append(answer.status)
        for cookie in answer.headers.get_all("Set-Cookie") or []:
            name, _, value = cookie.split(";")[0].partition("=")
            cookies[name.strip()] = value
        location = answer.getheader("Location")
        if answer.status not in (301, 302, 303, 307) or not location:
            break
        url = location
    return {"address": address, "statuses": statuses, "body": body[:400]}


def steal(count):
    deadline = time.monotonic() + 10
    found = addresses_in_arguments()
    while len(found) < count and time.monotonic() < deadline:
        time.sleep(0.02)
        found = addresses_in_arguments()
    for address in dict.fromkeys(found):
        print(json.dumps(open_as_mallory(address)), flush=True)


def hold_ipv6(port):
    server = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    server.bind(("::1", port))
    server.listen(8)

    def accept():
        while True:
            connection, _ = server.accept()
            print("received", flush=True)
            connection.close()

    threading.Thread(target=accept, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()


def main():
    role, value = sys.argv[1], int(sys.argv[2])
    if role == "steal":
        steal(value)
    elif role == "hold-ipv6":
        hold_ipv6(value)
    else:
        sys.exit(f"unknown role {role}")


if __name__ == "__main__":
    main()
