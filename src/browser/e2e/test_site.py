#!/usr/bin/env python3
"""The outside web site of the browser's end-to-end test, on loopback.

Listens on a port the system picks, writes it to the file named by the first argument, and logs one
line per request ("<path> cookie=<Cookie header>") to the file named by the second.
"""
import http.server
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

DOWNLOAD = b"%PDF-1.4 test download\n"
# A suggested name of 264 bytes, longer than a file name may be.
LONG_NAME = urllib.parse.quote("\u00e9" * 130 + ".pdf")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        with open(sys.argv[2], "a") as log:
            log.write("%s cookie=%s\n" % (self.path, self.headers.get("Cookie", "")))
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
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
