#include "view/View.h"
