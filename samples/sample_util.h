/* Helpers shared by the sample programs. */
#ifndef VEXA_SAMPLE_UTIL_H
#define VEXA_SAMPLE_UTIL_H

#include <pthread.h>

/* Joins each of the `count` threads in turn; returns the count. */
int ThreadJoin(int count, pthread_t* threads);

#endif
