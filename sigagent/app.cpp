#include "sigagent/app.h"
