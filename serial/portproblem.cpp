#include "serial/portproblem.h"
