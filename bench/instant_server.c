/* A relay that answers at once: every datagram that comes to 127.0.0.1:PORT
 * gets one status reply of a module with every switch off, nothing else.
 * Prints its port, then serves until killed.   instant_server [PORT] */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char reply[] = "(|SLYK|JKAAAAAAAA00000000|WBZAAZAAZA02405805441360230434294619570065977405|KTK06|)";

int main(int argc, char** argv)
{
    struct sockaddr_in at = {0};
    socklen_t length = sizeof at;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    at.sin_family = AF_INET;
    at.sin_port = htons((unsigned short)(argc > 1 ? atoi(argv[1]) : 0));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (struct sockaddr*)&at, sizeof at) != 0 || getsockname(fd, (struct sockaddr*)&at, &length) != 0) {
        perror("instant_server");
        return 1;
    }
    printf("instant_server listening on 127.0.0.1:%d\n", ntohs(at.sin_port));
    fflush(stdout);
    char in[65536];
    for (;;) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        if (recvfrom(fd, in, sizeof in, 0, (struct sockaddr*)&from, &fromLength) >= 0)
            sendto(fd, reply, sizeof reply - 1, 0, (struct sockaddr*)&from, fromLength);
    }
}
