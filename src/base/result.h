// The application's Result (value or operator-facing error text) is the one the libraries share:
// result/result.h.
#pragma once

#include "result/result.h"
