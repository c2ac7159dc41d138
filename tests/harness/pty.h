// Everything of the harness at once: the fixtures, the terminal and the
// no-terminal runner. New tests include what they use (fixtures.h, term.h,
// detached.h).
#pragma once

#include "detached.h"
#include "fixtures.h"
#include "term.h"
