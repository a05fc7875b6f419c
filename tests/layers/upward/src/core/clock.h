// Fixture: a core file that includes the app layer above it.
#pragma once
#include "src/app/startup.h"
