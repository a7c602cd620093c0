#!/usr/bin/env python3
"""qel-maildrop against curl, a client we did not write: smtp:// uploads with
each AUTH mechanism and without, VRFY, and pop3:// LIST, RETR, UIDL, DELE,
20 MB each way.

Skipped (77) when curl is missing, unless CI is set: then that is a failure."""

import os
import shutil
import subprocess
import sys

from harness import SKIPPED, USERS, MailDropTestCase, body_of, main, read_file

CURL = os.environ.get("QEL_CURL") or shutil.which("curl")
CURL_WAIT = 120  # seconds for one curl run
TWENTY_MB = 20 * 1024 * 1024


class CurlTest(MailDropTestCase):
    def curl(self, *args):
        """Runs curl; returns (exit code, output bytes)."""
        result = subprocess.run([CURL, "-sS", "--max-time", "60", *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=CURL_WAIT)
        return result.returncode, result.stdout

    def smtp_url(self):
        return "smtp://127.0.0.1:%d" % self.drop.smtp_port

    def pop3_url(self, user="alice", path=""):
        return "pop3://%s:%s@127.0.0.1:%d/%s" % (user, USERS[user], self.drop.pop3_port, path)

    def upload(self, content, *extra, recipients=("alice@example.org",)):
        path = os.path.join(self.drop.dir, "upload.eml")
        with open(path, "wb") as f:
            f.write(content)
        args = [self.smtp_url(), "--mail-from", "sender@example.org", "-T", path, *extra]
        for rcpt in recipients:
            args += ["--mail-rcpt", rcpt]
        return self.curl(*args)[0]

    def test_send_with_each_mechanism_and_without(self):
        message = b"Subject: curl\r\n\r\n.starts with a dot\r\n.\r\nend\r\n"
        runs = [(), ("-u", "alice:secret"), ("-u", "bob:hunter2", "--login-options", "AUTH=PLAIN"),
                ("-u", "bob:hunter2", "--login-options", "AUTH=PLAIN", "--sasl-ir"),
                ("-u", "carol:pa:ss word", "--login-options", "AUTH=LOGIN"),
                ("-u", "alice:secret", "--login-options", "AUTH=CRAM-MD5")]
        for extra in runs:
            self.assertEqual(self.upload(message, *extra, recipients=("alice@a.example", "bob@b.example")), 0,
                             extra)
        for user in ("alice", "bob"):
            self.assertEqual([body_of(m) for m in self.drop.stored(user)], [message] * len(runs))
        self.assertNotEqual(self.upload(message, "-u", "alice:wrong"), 0)
        self.assertEqual(len(self.drop.names("alice")), len(runs))

    def test_unknown_recipient_and_vrfy(self):
        self.assertEqual(self.upload(b"Subject: x\r\n\r\nx\r\n", recipients=("nobody@x",)), 55)
        self.assertEqual(self.drop.names("alice"), [])
        code, out = self.curl(self.smtp_url(), "--mail-rcpt", "alice")
        self.assertEqual((code, out), (0, b"252 2.0.0 alice\r\n"))
        self.assertEqual(self.curl(self.smtp_url(), "--mail-rcpt", "nobody")[0], 8)

    def test_pop3_list_retr_uidl_dele(self):
        messages = [b"Subject: 1\r\n\r\none\r\n", b"Subject: 2\r\n\r\n..two\r\n.\r\n"]
        for message in messages:
            self.assertEqual(self.upload(message), 0)
        stored = self.drop.stored("alice")
        names = self.drop.names("alice")
        code, listing = self.curl(self.pop3_url())
        self.assertEqual((code, listing), (0, b"1 %d\r\n2 %d\r\n" % (len(stored[0]), len(stored[1]))))
        for number in (1, 2):
            self.assertEqual(self.curl(self.pop3_url(path=str(number))), (0, stored[number - 1]))
        code, ids = self.curl(self.pop3_url(), "-X", "UIDL")
        self.assertEqual(ids, b"1 %s\r\n2 %s\r\n" % (names[0].encode(), names[1].encode()))
        self.assertEqual(self.curl(self.pop3_url(path="1"), "-X", "DELE", "-I")[0], 0)
        self.assertEqual(self.drop.names("alice"), names[1:])
        self.assertEqual(self.curl(self.pop3_url())[1], b"1 %d\r\n" % len(stored[1]))
        self.assertEqual(self.curl("pop3://alice:wrong@127.0.0.1:%d/" % self.drop.pop3_port)[0], 67)

    def test_twenty_megabytes_each_way(self):
        line = b"curl 20 MB line, 72 characters long, with a few more to fill it.......\r\n"
        body = (line + b".dot " + line) * (TWENTY_MB // (2 * len(line) + 5))
        message = b"Subject: big\r\n\r\n" + body
        self.assertEqual(self.upload(message), 0)
        [stored] = self.drop.stored("alice")
        self.assertTrue(body_of(stored) == message)
        target = os.path.join(self.drop.dir, "download.eml")
        self.assertEqual(self.curl(self.pop3_url(path="1"), "-o", target)[0], 0)
        self.assertTrue(read_file(target) == stored)


if __name__ == "__main__":
    if not CURL or not os.access(CURL, os.X_OK):
        if os.environ.get("CI", "").lower() in ("true", "1", "yes"):
            sys.exit("curl is missing (scripts/install-deps.sh installs it)")
        print("curl is missing: skipped")
        sys.exit(SKIPPED)
    main()
