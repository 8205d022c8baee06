#include "readings/linkstatistics.h"
