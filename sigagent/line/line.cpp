#include "sigagent/line/line.h"
