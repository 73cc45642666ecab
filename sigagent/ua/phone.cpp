#include "sigagent/ua/phone.h"
