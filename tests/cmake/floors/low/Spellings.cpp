#include <high/High.h>
#include "../high/High.h"
#include "./high/High.h"
# include "high/High.h"

#include "../low/Low.h"
#include "Low.h"
#include <low/Low.h>
#include <vector>
