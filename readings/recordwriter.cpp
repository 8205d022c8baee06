#include "readings/recordwriter.h"
