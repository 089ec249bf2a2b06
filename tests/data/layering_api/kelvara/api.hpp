#pragma once
// The facade: the registry is allowed it; the span header includes the JSON
// type's header and the named header names the library, neither listed; the
// loose header does both and is listed; the comment header is listed but
// mentions JSON only in comments and strings.
#include "kelvara/api/clean.hpp"
#include "kelvara/core/comment.hpp"
#include "kelvara/core/loose.hpp"
#include "kelvara/core/named.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/core/span.hpp"
