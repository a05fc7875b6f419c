// Fixture: an app file that includes the core below it, which is allowed.
#pragma once
#include "src/core/clock.h"
