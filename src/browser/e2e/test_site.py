#!/usr/bin/env python3
"""The outside web site of the browser's end-to-end test, on loopback.

Listens on a port the system picks, writes it to the file named by the first argument, and logs one
line per request ("<path> cookie=<Cookie header>") to the file named by the second.
"""
import http.server
import os
import sys
import urllib.parse

PAGES = {
    # Sets a lasting cookie, tries the app's command channel, then selects words for the song.
    "/start": """<!doctype html><title>Song Page</title>
<pre id="words"></pre>
<script>
const done = (outcome) => {
  fetch('/report?fetch=' + outcome).finally(() => {
    const words = document.getElementById('words');
    words.textContent = '  Amazing grace ' + outcome + '\\n';
    window.getSelection().selectAllChildren(words);
  });
};
fetch('lumenark://localhost/__lumenark/invoke/browser_go', {
  method: 'POST', headers: {'content-type': 'application/json'},
  body: JSON.stringify({url: location.origin + '/pwned'}),
}).then(() => done('reached'), () => done('failed'));
</script>""",
    "/popup": "<!doctype html><title>Popup</title><script>window.open(location.origin + '/opened', '_blank');</script>",
    "/opened": "<!doctype html><title>Opened</title><p>opened in place</p>",
    "/filelink": "<!doctype html><title>File link</title><script>location.href = 'file:///etc/hostname';</script>",
    # Selects its words once loaded, so the test can tell it is there.
    "/cookie": "<!doctype html><title>Cookie</title><p id='w'>cookie page</p>"
               "<script>window.getSelection().selectAllChildren(document.getElementById('w'));</script>",
}


def links(prefix, count):
    # Every download at once, each in a frame of its own: one link's click would cancel the last one's.
    frames = "".join('<iframe src="%s%d"></iframe>' % (prefix, i) for i in range(count))
    return "<!doctype html><title>Downloads</title>" + frames


PAGES.update({
    "/flood": links("/flood-file?i=", 300),
    "/same": links("/same.pdf?i=", 20),
    # Asks every kind of question, reports the answers, then alerts without end.
    "/asks": """<!doctype html><title>Asks</title><script>
window.onbeforeunload = (e) => { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; };
const c = confirm('sure?');
const p = prompt('name?', 'default');
alert('hello');
fetch('/report?confirm=' + c + '&prompt=' + p).finally(() => setInterval(alert, 1));
</script>""",
})

DOWNLOAD = b"%PDF-1.4 test download\n"
# A suggested name of 264 bytes, longer than a file name may be.
LONG_NAME = urllib.parse.quote("\u00e9" * 130 + ".pdf")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        with open(sys.argv[2], "a") as log:
            log.write("%s cookie=%s\n" % (self.path, self.headers.get("Cookie", "")))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if path in ("/flood-file", "/same.pdf"):
            number = query.get("i", ["0"])[0]
            body = ("%s %s\n" % (path, number)).encode()
            name = "flood-%s.txt" % number if path == "/flood-file" else "same.pdf"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path == "/big":
            # Zeros of the asked size, sent as they are made.
            size = int(query.get("bytes", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="big.bin"')
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = bytes(1 << 20)
            while size > 0:
                self.wfile.write(chunk[:min(size, len(chunk))])
                size -= min(size, len(chunk))
            return
        if path == "/gate":
            # Opens once the test script has made the file named by the query.
            self.send_response(200 if os.path.exists(query.get("file", [""])[0]) else 404)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path in ("/report.pdf", "/long"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if path == "/long":
                self.send_header("Content-Disposition", "attachment; filename*=UTF-8''" + LONG_NAME)
            else:
                self.send_header("Content-Disposition", 'attachment; filename="report.pdf"')
            self.send_header("Content-Length", str(len(DOWNLOAD)))
            self.end_headers()
            self.wfile.write(DOWNLOAD)
            return
        body = PAGES.get(path, "<!doctype html><title>Other</title>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        if path == "/start":
            self.send_header("Set-Cookie", "sid=kept; Max-Age=86400; Path=/")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
