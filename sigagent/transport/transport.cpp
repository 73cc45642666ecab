#include "sigagent/transport/transport.h"
