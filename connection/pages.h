// The process's resident memory: the code a TLS handshake runs (most of
// what the process maps of OpenSSL) is run once per connection, and is
// given back once the connection is up.
#pragma once

// Drops the pages of the program's and its libraries' read-only segments
// from the process's page tables; what runs again is faulted back in from
// the page cache. Writable segments are left alone: their pages may hold
// what the file does not (relocations).
void dropcode();
