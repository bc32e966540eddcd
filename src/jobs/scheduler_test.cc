#include "jobs/scheduler.h"
