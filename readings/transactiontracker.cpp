#include "readings/transactiontracker.h"
