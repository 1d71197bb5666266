/* The least work any extractor must do for an image whose files are known
 * beforehand: make the directories and write the files, on N threads, with
 * nothing parsed from the image. bench/run.sh times it as the "limit" row and
 * judges quorvel's extraction as a ratio to it.
 *
 * Usage: limit [--jobs=N] LIST IMAGE|- OUTDIR
 *
 * LIST has one line per entry, directories before what they hold:
 *   d<TAB>PATH
 *   f<TAB>SIZE<TAB>OFFSET:LENGTH[,OFFSET:LENGTH...]<TAB>PATH
 * with PATH from "/" and the sections' offsets and lengths in bytes of the
 * image, in the order of the file's data. Files should come in the order of
 * their data in the image.
 *
 * The main thread makes every directory, then hands out units of work: the
 * run of small files of one directory (each directory's files on one
 * thread), or one section of a large file (most files have one), which the
 * main thread has created beforehand so that sections and files can be
 * written side by side. From a file the
 * threads pread the image; from standard input ("-") the main thread reads
 * the image into a ring in memory, each unit waits until the reader has
 * passed the bytes it needs, and the reader waits for the units that still
 * need the bytes it would write over. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PIECE = 1 << 20, READ_CHUNK = 1 << 20, MAX_JOBS = 256 };
/* The piped image passes through a ring of this many bytes. */
#define RING ((uint64_t)256 << 20)

struct section {
    uint64_t offset, length;
};

struct file {
    const char* path;  /* from "/" */
    size_t dir_length; /* of the directory's part of path, its "/" left out */
    uint64_t size;
    size_t first_section, sections;
    int fd; /* a large file's, opened by the main thread; else -1 */
};

/* A run of small files of one directory [first, first + count), or one
 * section of a large file. */
struct unit {
    size_t first, count;
    uint64_t file_offset, image_offset, length;
    uint64_t image_start, image_end; /* the span of its data in the image */
    uint64_t need_from;              /* the lowest byte it still needs; UINT64_MAX when done */
};

static struct file* files;
static size_t file_count;
static struct section* sections;
static size_t section_count;
static struct unit* units;
static size_t unit_count;

static int image_fd = -1;
static int out_fd = -1;
static int from_pipe;

/* The piped image's byte p is at ring[p % RING] from when the reader has
 * passed it until a unit that needs it is done with it. */
static unsigned char* ring;
static uint64_t image_read;
static int reader_failed;
static size_t lowest_unfinished;

/* One lock for the units handed out and the pipe's progress. */
static size_t next_unit;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t progress = PTHREAD_COND_INITIALIZER;
static pthread_cond_t space = PTHREAD_COND_INITIALIZER;
static int failures;

/* One write per message, so that the threads' messages do not mix. */
static void fail(const char* format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "limit: %s\n", text);
}

static void* grow(void* array, size_t* capacity, size_t count, size_t element) {
    if (count < *capacity)
        return array;
    *capacity = *capacity ? *capacity * 2 : 1024;
    array = realloc(array, *capacity * element);
    if (array == NULL) {
        fail("out of memory");
        exit(1);
    }
    return array;
}

static int parse_number(const char* text, char** end, uint64_t* value) {
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    unsigned long long v = strtoull(text, end, 10);
    *value = (uint64_t)v;
    return errno == 0;
}

static char* read_whole(const char* name) {
    FILE* in = fopen(name, "rb");
    if (in == NULL) {
        fail("cannot open %s: %s", name, strerror(errno));
        exit(1);
    }
    size_t capacity = 0, length = 0;
    char* text = NULL;
    for (;;) {
        text = grow(text, &capacity, length + 1, 1);
        size_t got = fread(text + length, 1, capacity - length - 1, in);
        length += got;
        if (got == 0)
            break;
    }
    if (ferror(in)) {
        fail("cannot read %s", name);
        exit(1);
    }
    fclose(in);
    text[length] = '\0';
    return text;
}

static void make_directory(const char* path) {
    if (mkdirat(out_fd, path + 1, 0755) != 0 && errno != EEXIST) {
        fail("cannot make %s: %s", path, strerror(errno));
        exit(1);
    }
}

/* Parses "SIZE<TAB>SECTIONS<TAB>PATH" into a new file. */
static void add_file(char* fields, size_t line) {
    static size_t file_capacity, section_capacity;
    char* at;
    uint64_t size, offset, length, total = 0;
    if (!parse_number(fields, &at, &size) || *at++ != '\t') {
        fail("list line %zu: bad size", line);
        exit(1);
    }
    files = grow(files, &file_capacity, file_count, sizeof *files);
    struct file* f = &files[file_count];
    f->size = size;
    f->first_section = section_count;
    f->fd = -1;
    while (parse_number(at, &at, &offset) && *at++ == ':' && parse_number(at, &at, &length)) {
        sections = grow(sections, &section_capacity, section_count, sizeof *sections);
        sections[section_count].offset = offset;
        sections[section_count].length = length;
        section_count++;
        total += length;
        if (*at != ',')
            break;
        at++;
    }
    f->sections = section_count - f->first_section;
    if (*at++ != '\t' || at[0] != '/' || total != size) {
        fail("list line %zu: bad sections or path", line);
        exit(1);
    }
    f->path = at;
    f->dir_length = (size_t)(strrchr(at, '/') - at);
    file_count++;
}

static void read_list(const char* name) {
    char* text = read_whole(name);
    size_t line = 0;
    for (char* next; *text != '\0'; text = next) {
        line++;
        char* end = strchr(text, '\n');
        next = end ? end + 1 : text + strlen(text);
        if (end)
            *end = '\0';
        if (text[0] == 'd' && text[1] == '\t' && text[2] == '/') {
            make_directory(text + 2);
        } else if (text[0] == 'f' && text[1] == '\t') {
            add_file(text + 2, line);
        } else {
            fail("list line %zu: neither a directory nor a file", line);
            exit(1);
        }
    }
}

static int is_small(const struct file* f) {
    return f->sections == 1 && f->size <= PIECE;
}

static int same_directory(const struct file* a, const struct file* b) {
    return a->dir_length == b->dir_length && memcmp(a->path, b->path, a->dir_length) == 0;
}

static struct unit* add_unit(size_t* capacity) {
    units = grow(units, capacity, unit_count, sizeof *units);
    struct unit* u = &units[unit_count++];
    memset(u, 0, sizeof *u);
    return u;
}

/* The space is taken ahead, as a careful extractor does; the size comes from
 * the writes. */
static void open_large_file(struct file* f) {
    f->fd = openat(out_fd, f->path + 1, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f->fd < 0) {
        fail("cannot make %s: %s", f->path, strerror(errno));
        exit(1);
    }
    if (f->size > 0)
        (void)fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)f->size);
}

static void plan_units(void) {
    size_t capacity = 0;
    struct unit* run = NULL;
    for (size_t i = 0; i < file_count; i++) {
        struct file* f = &files[i];
        if (is_small(f)) {
            const struct section* s = &sections[f->first_section];
            if (run == NULL || !same_directory(&files[run->first], f)) {
                run = add_unit(&capacity);
                run->first = i;
                run->image_start = s->offset;
            }
            run->count++;
            if (s->offset < run->image_start)
                run->image_start = s->offset;
            if (s->offset + s->length > run->image_end)
                run->image_end = s->offset + s->length;
            continue;
        }
        run = NULL;
        open_large_file(f);
        uint64_t file_offset = 0;
        for (size_t k = 0; k < f->sections; k++) {
            const struct section* s = &sections[f->first_section + k];
            if (s->length > 0) {
                struct unit* u = add_unit(&capacity);
                u->first = i;
                u->file_offset = file_offset;
                u->image_offset = s->offset;
                u->length = s->length;
                u->image_start = s->offset;
                u->image_end = s->offset + s->length;
            }
            file_offset += s->length;
        }
    }
}

/* From a pipe the reader goes through the image once: each unit's data must
 * come after the units before it, and fit in the ring with room to spare, or
 * the reader could wait for room that a unit waiting for data holds. */
static void check_pipe_order(void) {
    for (size_t i = 0; i < unit_count; i++) {
        const struct unit* u = &units[i];
        uint64_t span = u->length ? PIECE : u->image_end - u->image_start;
        if ((i > 0 && u->image_start < units[i - 1].image_start) || span > RING / 4) {
            fail("from a pipe the list must follow the image's order (file %s)", files[u->first].path);
            exit(1);
        }
        units[i].need_from = u->image_start;
    }
}

/* The lowest byte of the image that a unit still needs: the ring may take
 * new bytes over the ones below it. Called with the lock held. */
static uint64_t needed_from(void) {
    while (lowest_unfinished < unit_count && units[lowest_unfinished].need_from == UINT64_MAX)
        lowest_unfinished++;
    uint64_t lowest = next_unit < unit_count ? units[next_unit].image_start : UINT64_MAX;
    for (size_t i = lowest_unfinished; i < next_unit; i++)
        if (units[i].need_from < lowest)
            lowest = units[i].need_from;
    return lowest;
}

static void release(struct unit* u, uint64_t from) {
    pthread_mutex_lock(&lock);
    u->need_from = from;
    pthread_cond_signal(&space);
    pthread_mutex_unlock(&lock);
}

/* The image's bytes [offset, offset + length): in the ring once the reader
 * has passed them (copied into buffer where they wrap round), or read into
 * buffer. */
static const unsigned char* image_bytes(uint64_t offset, uint64_t length, unsigned char* buffer) {
    if (from_pipe) {
        pthread_mutex_lock(&lock);
        while (image_read < offset + length && !reader_failed)
            pthread_cond_wait(&progress, &lock);
        int ok = image_read >= offset + length;
        pthread_mutex_unlock(&lock);
        if (!ok)
            return NULL;
        uint64_t at = offset % RING;
        if (at + length <= RING)
            return ring + at;
        memcpy(buffer, ring + at, (size_t)(RING - at));
        memcpy(buffer + (RING - at), ring, (size_t)(length - (RING - at)));
        return buffer;
    }
    for (uint64_t done = 0; done < length;) {
        ssize_t got = pread(image_fd, buffer + done, (size_t)(length - done), (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return NULL;
        done += (uint64_t)got;
    }
    return buffer;
}

static int write_all(int fd, const unsigned char* data, uint64_t length, uint64_t at) {
    for (uint64_t done = 0; done < length;) {
        ssize_t put = pwrite(fd, data + done, (size_t)(length - done), (off_t)(at + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return 0;
        done += (uint64_t)put;
    }
    return 1;
}

static int write_small_files(struct unit* u, unsigned char* buffer) {
    const struct file* first = &files[u->first];
    char dir[4096];
    if (first->dir_length >= sizeof dir) {
        fail("%s: path too long", first->path);
        return 0;
    }
    memcpy(dir, first->path, first->dir_length);
    dir[first->dir_length] = '\0';
    int dir_fd = first->dir_length == 0 ? dup(out_fd) : openat(out_fd, dir + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        fail("cannot open %s: %s", first->path, strerror(errno));
        return 0;
    }
    int ok = 1;
    for (size_t i = u->first; ok && i < u->first + u->count; i++) {
        const struct file* f = &files[i];
        const struct section* s = &sections[f->first_section];
        const unsigned char* data = image_bytes(s->offset, s->length, buffer);
        int fd = openat(dir_fd, f->path + f->dir_length + 1, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = data != NULL && fd >= 0 && write_all(fd, data, s->length, 0);
        if (fd >= 0 && close(fd) != 0)
            ok = 0;
        if (!ok)
            fail("cannot write %s: %s", f->path, data == NULL ? "the image ends early" : strerror(errno));
    }
    close(dir_fd);
    if (from_pipe)
        release(u, UINT64_MAX);
    return ok;
}

/* A section of a large file, a buffer at a time: from a pipe each waits only
 * for its own bytes. */
static int write_section(struct unit* u, unsigned char* buffer) {
    const struct file* f = &files[u->first];
    int ok = 1;
    for (uint64_t done = 0; ok && done < u->length; done += PIECE) {
        uint64_t length = u->length - done < PIECE ? u->length - done : PIECE;
        const unsigned char* data = image_bytes(u->image_offset + done, length, buffer);
        ok = data != NULL && write_all(f->fd, data, length, u->file_offset + done);
        if (!ok)
            fail("cannot write %s: %s", f->path, data == NULL ? "the image ends early" : strerror(errno));
        if (from_pipe)
            release(u, ok && done + length < u->length ? u->image_offset + done + length : UINT64_MAX);
    }
    return ok;
}

static void* writer(void* unused) {
    (void)unused;
    unsigned char* buffer = aligned_alloc(4096, PIECE);
    if (buffer == NULL) {
        fail("out of memory");
        exit(1);
    }
    int ok = 1;
    for (;;) {
        pthread_mutex_lock(&lock);
        size_t i = next_unit < unit_count ? next_unit++ : unit_count;
        pthread_mutex_unlock(&lock);
        if (i == unit_count)
            break;
        struct unit* u = &units[i];
        ok &= u->length == 0 ? write_small_files(u, buffer) : write_section(u, buffer);
    }
    free(buffer);
    if (!ok) {
        pthread_mutex_lock(&lock);
        failures++;
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

static void publish(uint64_t read, int failed) {
    pthread_mutex_lock(&lock);
    image_read = read;
    reader_failed = failed;
    pthread_cond_broadcast(&progress);
    pthread_mutex_unlock(&lock);
}

/* Waits until the ring can take [have, have + length). */
static void wait_for_room(uint64_t have, uint64_t length) {
    if (have + length <= RING)
        return;
    pthread_mutex_lock(&lock);
    while (have + length - RING > needed_from())
        pthread_cond_wait(&space, &lock);
    pthread_mutex_unlock(&lock);
}

/* Reads standard input through the ring as far as any section reaches, then
 * to its end, as an extractor reading a pipe must. */
static int read_pipe(uint64_t needed) {
    uint64_t have = 0, published = 0;
    static unsigned char rest[READ_CHUNK];
    for (;;) {
        size_t want = sizeof rest;
        unsigned char* into = rest;
        if (have < needed) {
            uint64_t at = have % RING;
            want = (size_t)(needed - have < READ_CHUNK ? needed - have : READ_CHUNK);
            if (want > RING - at)
                want = (size_t)(RING - at);
            /* The threads must see what is read before the reader waits on them. */
            if (have + want > RING && have > published)
                publish(published = have, 0);
            wait_for_room(have, want);
            into = ring + at;
        }
        ssize_t got = read(STDIN_FILENO, into, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail("cannot read standard input: %s", strerror(errno));
            publish(published, 1);
            return 0;
        }
        if (got == 0)
            break;
        if (have < needed) {
            have += (uint64_t)got;
            if (have - published >= 4 * READ_CHUNK || have == needed)
                publish(published = have, 0);
        }
    }
    publish(have, have < needed);
    return 1;
}

static uint64_t image_needed(void) {
    uint64_t end = 0;
    for (size_t i = 0; i < section_count; i++)
        if (sections[i].offset + sections[i].length > end)
            end = sections[i].offset + sections[i].length;
    return end;
}

int main(int argc, char** argv) {
    unsigned jobs = 1;
    int arg = 1;
    if (arg < argc && strncmp(argv[arg], "--jobs=", 7) == 0) {
        jobs = (unsigned)strtoul(argv[arg] + 7, NULL, 10);
        arg++;
    }
    if (argc - arg != 3 || jobs < 1 || jobs > MAX_JOBS) {
        fprintf(stderr, "Usage: limit [--jobs=N] LIST IMAGE|- OUTDIR\n");
        return 2;
    }
    const char* list = argv[arg];
    const char* image = argv[arg + 1];
    const char* out = argv[arg + 2];
    from_pipe = strcmp(image, "-") == 0;
    out_fd = open(out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out_fd < 0) {
        fail("cannot open %s: %s", out, strerror(errno));
        return 1;
    }
    if (!from_pipe && (image_fd = open(image, O_RDONLY | O_CLOEXEC)) < 0) {
        fail("cannot open %s: %s", image, strerror(errno));
        return 1;
    }
    read_list(list);
    plan_units();
    uint64_t needed = image_needed();
    if (from_pipe) {
        check_pipe_order();
        /* A larger pipe takes fewer trips between the writer and the reader. */
        (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, READ_CHUNK);
        ring = aligned_alloc(4096, RING);
        if (ring == NULL) {
            fail("out of memory");
            return 1;
        }
    }

    pthread_t threads[MAX_JOBS];
    for (unsigned t = 0; t < jobs; t++) {
        if (pthread_create(&threads[t], NULL, writer, NULL) != 0) {
            fail("cannot start a thread");
            return 1;
        }
    }
    int ok = !from_pipe || read_pipe(needed);
    for (unsigned t = 0; t < jobs; t++)
        pthread_join(threads[t], NULL);
    for (size_t i = 0; i < file_count; i++) {
        if (files[i].fd >= 0 && close(files[i].fd) != 0) {
            fail("cannot write %s: %s", files[i].path, strerror(errno));
            ok = 0;
        }
    }
    return ok && failures == 0 ? 0 : 1;
}
