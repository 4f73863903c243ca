/* A stand-in for the ALSA sequencer device, for tests only, on machines
 * without one (containers and virtual machines often have no /dev/snd/seq,
 * and Qtractor will not start its engine without a sequencer client).
 * Loaded with LD_PRELOAD, it answers the opening of /dev/snd/seq with one end
 * of a socket pair: each client sees a sequencer where it is alone, which
 * accepts its ports, queue and subscriptions, swallows what it writes and
 * never delivers an event. Every other file passes through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sound/asequencer.h>

enum { first_client = 128, max_clients = 8 };

/* Each open of the device is a client of its own, as with the kernel's. */
static struct client {
    int used;
    int fd, peer_fd; /* the peer stays open: the device never reads as ended */
    int next_port;
    char name[64];
} clients[max_clients];
static pthread_mutex_t clients_lock = PTHREAD_MUTEX_INITIALIZER;
/* The clients' descriptors plus one (0: none), read without the lock: every
 * write() of the process looks here, the audio threads' too. */
static int device_fds[max_clients];

static int is_device_fd(int fd)
{
    for (int i = 0; fd >= 0 && i < max_clients; ++i)
        if (__atomic_load_n(&device_fds[i], __ATOMIC_ACQUIRE) == fd + 1)
            return 1;
    return 0;
}

static int is_device(const char *path) { return path != NULL && strcmp(path, "/dev/snd/seq") == 0; }

/* Only ever called with the lock held. */
static struct client *client_of(int fd)
{
    for (int i = 0; fd >= 0 && i < max_clients; ++i)
        if (clients[i].used && clients[i].fd == fd)
            return &clients[i];
    return NULL;
}

static int client_id(const struct client *client) { return first_client + (int)(client - clients); }

static int real_close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    return real(fd);
}

static int open_device(int flags)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    if (flags & O_NONBLOCK)
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    struct client *client = NULL;
    pthread_mutex_lock(&clients_lock);
    for (int i = 0; i < max_clients && client == NULL; ++i)
        if (!clients[i].used)
            client = &clients[i];
    if (client != NULL) {
        memset(client, 0, sizeof *client);
        client->used = 1;
        client->fd = fds[0];
        client->peer_fd = fds[1];
        strcpy(client->name, "client");
        __atomic_store_n(&device_fds[client - clients], fds[0] + 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&clients_lock);
    if (client == NULL) {
        real_close(fds[0]);
        real_close(fds[1]);
        errno = EBUSY;
        return -1;
    }
    return fds[0];
}

static int open_with(const char *name, const char *path, int flags, va_list args)
{
    mode_t mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? va_arg(args, mode_t) : 0;
    if (is_device(path))
        return open_device(flags);
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}

/* The checked open that alsa-lib calls (it never creates a file). */
int __open_2(const char *path, int flags)
{
    if (is_device(path))
        return open_device(flags);
    int (*real)(const char *, int) = (int (*)(const char *, int))dlsym(RTLD_NEXT, "__open_2");
    return real(path, flags);
}

int close(int fd)
{
    if (!is_device_fd(fd))
        return real_close(fd);
    pthread_mutex_lock(&clients_lock);
    struct client *client = client_of(fd);
    if (client != NULL) {
        real_close(client->peer_fd);
        client->used = 0;
        __atomic_store_n(&device_fds[client - clients], 0, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&clients_lock);
    return real_close(fd);
}

ssize_t write(int fd, const void *data, size_t size)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (is_device_fd(fd))
        return (ssize_t)size; /* events go nowhere */
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    return real(fd, data, size);
}

static int fail(int error)
{
    errno = error;
    return -1;
}

static int sequencer_ioctl(struct client *client, unsigned long request, void *arg)
{
    switch (request) {
    case SNDRV_SEQ_IOCTL_PVERSION:
        *(int *)arg = SNDRV_SEQ_VERSION;
        return 0;
    case SNDRV_SEQ_IOCTL_CLIENT_ID:
        *(int *)arg = client_id(client);
        return 0;
    case SNDRV_SEQ_IOCTL_SYSTEM_INFO: {
        struct snd_seq_system_info *info = arg;
        info->queues = 32;
        info->clients = 192;
        info->ports = 254;
        info->channels = 256;
        info->cur_clients = 1;
        info->cur_queues = 1;
        return 0;
    }
    case SNDRV_SEQ_IOCTL_GET_CLIENT_INFO: {
        struct snd_seq_client_info *info = arg;
        if (info->client != client_id(client))
            return fail(ENOENT); /* nobody else is there */
        info->type = USER_CLIENT;
        memcpy(info->name, client->name, sizeof client->name);
        info->num_ports = client->next_port;
        return 0;
    }
    case SNDRV_SEQ_IOCTL_SET_CLIENT_INFO: {
        const struct snd_seq_client_info *info = arg;
        memcpy(client->name, info->name, sizeof client->name);
        client->name[sizeof client->name - 1] = '\0';
        return 0;
    }
    case SNDRV_SEQ_IOCTL_CREATE_PORT: {
        struct snd_seq_port_info *info = arg;
        info->addr.client = (unsigned char)client_id(client);
        info->addr.port = (unsigned char)client->next_port++;
        return 0;
    }
    case SNDRV_SEQ_IOCTL_CREATE_QUEUE: {
        struct snd_seq_queue_info *info = arg;
        info->queue = 0;
        info->owner = client_id(client);
        return 0;
    }
    case SNDRV_SEQ_IOCTL_GET_QUEUE_TEMPO: {
        struct snd_seq_queue_tempo *tempo = arg;
        tempo->tempo = 500000;
        tempo->ppq = 96;
        tempo->skew_value = 0x10000;
        tempo->skew_base = 0x10000;
        return 0;
    }
    case SNDRV_SEQ_IOCTL_GET_CLIENT_POOL: {
        struct snd_seq_client_pool *pool = arg;
        pool->client = client_id(client);
        pool->output_pool = pool->output_free = pool->output_room = 500;
        pool->input_pool = pool->input_free = 1000;
        return 0;
    }
    case SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT:
    case SNDRV_SEQ_IOCTL_QUERY_NEXT_PORT:
    case SNDRV_SEQ_IOCTL_QUERY_SUBS:
    case SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION:
    case SNDRV_SEQ_IOCTL_GET_NAMED_QUEUE:
        return fail(ENOENT);
    default: /* the rest only sets, or reads back what the caller filled in */
        return 0;
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    struct client *client = NULL;
    int result = 0, error = errno;
    if (is_device_fd(fd)) {
        pthread_mutex_lock(&clients_lock);
        client = client_of(fd);
        if (client != NULL) {
            result = sequencer_ioctl(client, request, arg);
            error = errno;
        }
        pthread_mutex_unlock(&clients_lock);
    }
    if (client != NULL) {
        errno = error;
        return result;
    }
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}
