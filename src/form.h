// Form values: the query string, a URL-encoded body and a multipart body.
#pragma once
#include <string>
#include <string_view>

#include "request.h"

// The value of the first application/x-www-form-urlencoded pair in q under
// name, decoded; false when there is none. A pair with a malformed escape
// does not count.
bool QueryValue(std::string_view q, std::string_view name, std::string &value);

// Parses a multipart/form-data body with the given boundary; appends its
// non-file fields to f. Returns false (and appends nothing) when the body
// cannot be read to its end or its values exceed their limit.
bool ParseMultipart(std::string_view boundary, std::string_view body, Form &f);

// The first value under name, or the empty text; the first call parses the
// form (body first, then query; multipart fields after the query).
std::string FormValue(Request &r, std::string_view name);

// Lets go of what the body gave (a URL-encoded body, a multipart body's
// fields); later lookups find the query's values only.
void DropBody(Request &r);
