/* The floor of a round trip: JOBS threads, each with its own blocking UDP
 * socket, sends the status query COUNT times to HOST:PORT and waits for each
 * reply before the next, nothing else. COUNT 1 and JOBS 1 is the one-shot.
 *   floor_client HOST PORT COUNT [JOBS]   (exit 1 when a reply is missing) */
#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static struct sockaddr_in server;
static long count;
static const char request[] = "(|SLLK|ID00001|KYpw00001|JK|JT|KT|TV|JF|RM00|TM2612250930001|)";

static void* job(void* failed)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct timeval limit = {1, 0};
    char reply[65536];
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (long i = 0; i < count; ++i) {
        if (sendto(fd, request, sizeof request - 1, 0, (struct sockaddr*)&server, sizeof server) < 0 ||
            recvfrom(fd, reply, sizeof reply, 0, NULL, NULL) <= 0) {
            *(int*)failed = 1;
            break;
        }
    }
    close(fd);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fputs("usage: floor_client HOST PORT COUNT [JOBS]\n", stderr);
        return 2;
    }
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1)
        return 2;
    int jobs = argc > 4 ? atoi(argv[4]) : 1;
    if (jobs < 1 || jobs > 1024)
        return 2;
    count = atol(argv[3]) / jobs;
    pthread_t threads[1024];
    int failed[1024] = {0};
    for (int j = 0; j < jobs; ++j)
        pthread_create(&threads[j], NULL, job, &failed[j]);
    int bad = 0;
    for (int j = 0; j < jobs; ++j) {
        pthread_join(threads[j], NULL);
        bad |= failed[j];
    }
    if (argc == 4 && count == 1 && !bad)
        puts("result:      YK");
    return bad;
}
