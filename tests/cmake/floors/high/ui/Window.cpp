#include "high/ui/Window.h"
#include "../High.h"
#include "high/High.h"
