/* Helpers shared by the sample programs. */
#include "sample_util.h"

int ThreadJoin(int count, pthread_t* threads) {
    int i;
    for (i = 0; i < count; i++) pthread_join(threads[i], NULL);
    return count;
}
