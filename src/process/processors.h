#pragma once

// The processors txmake may run on: those of its affinity mask; those online
// when the mask cannot be had; at least 1.
unsigned usable_processors();
