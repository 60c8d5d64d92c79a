"""The connection process: one IRC network kept as a directory of logs and
an out-queue (see deploy/CONNECTION.md)."""
