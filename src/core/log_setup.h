// The program's log configuration: where its log lives, what it calls itself in each record,
// and the names of the product's other log files that export collects.
#pragma once

#include "client_log/logger.h"

namespace velmora {

client_log::LogConfig make_log_config();

}  // namespace velmora
