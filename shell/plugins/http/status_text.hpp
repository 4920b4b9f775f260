#pragma once

#include "shell/plugins/http_status.hpp"
