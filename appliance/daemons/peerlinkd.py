#!/usr/bin/env python3
"""Stand-in of the appliance's sync client daemon peerlinkd: its control
socket.

Socket "/tmp/peerlinkd-control" (under the system root), no pid file, no
header word. One-way: each connection carries one map and gets no reply:

  reload_list  "user_list": maps of "user_name", "type" ("share" or
               "normal") and "action" ("enable" or "disable")
  stop         stop serving the package's folders

Every message is only recorded (what the daemon then does is its own).
Run with --help for the misbehaviour modes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin  # noqa: E402

daemon = standin.StandIn("peerlinkd", "/tmp/peerlinkd-control", header=False)


@daemon.unknown_action
def record_only(conv, description):
    return None


if __name__ == "__main__":
    sys.exit(daemon.run())
