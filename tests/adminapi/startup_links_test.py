#!/usr/bin/env python3
"""adminapi starts once per request, and each shared library it loads costs
more than a request's own work: the program may load only libc, jsoncpp
(Debian ships no static archive of it) with the C++ runtime jsoncpp needs,
and, in the sanitizer build, the sanitizer runtimes. A library that only one
action needs is loaded by that action (foundation/shared_library.h).

Run by ctest with TW_BUILD_DIR set.
"""

import os
import re
import subprocess
import sys
import unittest

BUILD = os.environ.get("TW_BUILD_DIR", ".")
ADMINAPI = os.path.join(BUILD, "adminapi", "adminapi")

# Library names without their version suffix.
ALLOWED = {"libc", "libm", "libgcc_s", "libstdc++", "libjsoncpp",
           "ld-linux-x86-64", "libasan", "libubsan"}


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                         check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


class StartupLinks(unittest.TestCase):
    def test_adminapi_loads_only_the_runtime_and_jsoncpp(self):
        libraries = needed(ADMINAPI)
        self.assertIn("libc.so.6", libraries)
        extra = [lib for lib in libraries if lib.split(".so")[0] not in ALLOWED]
        self.assertEqual(extra, [], "adminapi links these shared libraries: %s" % extra)

    def test_openssl_is_not_linked_in(self):
        symbols = subprocess.run(["nm", ADMINAPI], capture_output=True, text=True,
                                 check=True).stdout
        # Every OpenSSL 3 build has its internal functions under "ossl_".
        internal = re.findall(r" [Tt] (ossl_\w+)", symbols)
        self.assertEqual(internal[:5], [], "OpenSSL is linked into adminapi")


if __name__ == "__main__":
    sys.exit(unittest.main())
