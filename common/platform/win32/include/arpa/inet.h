// The address conversions of <arpa/inet.h> that Winsock lacks, for the
// Windows build (on its include path only).
#pragma once

#include <winsock2.h>

// Parses an IPv4 address in any of the forms inet_aton accepts (a, a.b,
// a.b.c, a.b.c.d; each part decimal, octal with a leading 0 or hexadecimal
// with 0x). Non-zero on success, with the address in network order.
int inet_aton(const char* text, struct in_addr* address);
