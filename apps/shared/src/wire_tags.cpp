#include "wire_tags.h"
