// The engine log moved to trovex-common; this header keeps the old include path working.
#pragma once

#include "trovex-common/engine_log.h"
