"""What the hand-written baseline scripts share: one kept HTTP connection, a call that fails
the script on any error answer, and the cut of names into chunks of about 3 KB."""
import http.client
import json
import sys
import urllib.parse

CHUNK_CHARS = 3072


class Cluster:
    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=300)

    def call(self, method, path, body=None):
        headers = {"Accept": "application/json"}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        self.conn.request(method, path, body=data, headers=headers)
        answer = self.conn.getresponse()
        text = answer.read()
        if answer.status >= 300:
            sys.exit(f"{method} {path[:80]}: {answer.status} {text[:200]!r}")
        return json.loads(text or b"{}")


def chunks(names):
    """`names` in order, cut into lists whose comma-joined text stays within CHUNK_CHARS."""
    chunk, length = [], 0
    for name in names:
        if chunk and length + 1 + len(name) > CHUNK_CHARS:
            yield chunk
            chunk, length = [], 0
        length += len(name) + (1 if chunk else 0)
        chunk.append(name)
    if chunk:
        yield chunk
