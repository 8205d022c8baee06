#include "readings/reading.h"
