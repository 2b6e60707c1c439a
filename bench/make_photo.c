/* A photo-like test picture for the whole-process benchmark, as a PPM on
 * standard output: smooth light fields, objects with soft and hard edges,
 * textures at several scales (value noise summed over octaves, falling off
 * as 1/f like natural images) and a little sensor noise. At quality 90, 4:2:0,
 * it codes to about 1 bit per pixel, as a typical camera picture does.
 *
 *   cc -O2 -o make_photo bench/make_photo.c -lm && ./make_photo 4000 3000 > photo.ppm
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t hash(uint32_t x, uint32_t y, uint32_t s) {
    uint32_t h = x * 374761393u + y * 668265263u + s * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

/* Smooth value noise in [-1, 1] at a scale of `cell` pixels. */
static double noise(double x, double y, double cell, uint32_t s) {
    const double fx = x / cell, fy = y / cell;
    const int ix = (int)floor(fx), iy = (int)floor(fy);
    double tx = fx - ix, ty = fy - iy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = hash(ix, iy, s) / 2147483647.5 - 1, b = hash(ix + 1, iy, s) / 2147483647.5 - 1;
    const double c = hash(ix, iy + 1, s) / 2147483647.5 - 1, d = hash(ix + 1, iy + 1, s) / 2147483647.5 - 1;
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

int main(int argc, char** argv) {
    const int w = argc > 1 ? atoi(argv[1]) : 4000, h = argc > 2 ? atoi(argv[2]) : 3000;
    const double detail = argc > 3 ? atof(argv[3]) : 1.7;
    if (w < 1 || h < 1) return 1;
    unsigned char* row = malloc((size_t)w * 3);
    if (!row) return 1;
    printf("P6\n%d %d\n255\n", w, h);
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            /* Sky to ground light field. */
            const double v = (double)y / h, u = (double)x / w;
            double r = 90 + 110 * (1 - v) + 20 * u, g = 120 + 80 * (1 - v), b = 200 - 120 * v;
            /* Large objects: discs with soft rims and a hard-edged block. */
            const double dx = u - 0.3, dy = v - 0.55, rr = sqrt(dx * dx + dy * dy);
            if (rr < 0.18) {
                const double k = rr > 0.16 ? (0.18 - rr) / 0.02 : 1;
                r = r * (1 - k) + 170 * k, g = g * (1 - k) + 60 * k, b = b * (1 - k) + 40 * k;
            }
            if (u > 0.6 && u < 0.85 && v > 0.3 && v < 0.8) r = 60, g = 110, b = 70;
            /* Texture: octaves of value noise, amplitude ~ 1/f. */
            double t = 0, amp = 38 * detail;
            for (int o = 0; o < 7; ++o) {
                const double cell = 512.0 / (1 << o);
                t += amp * noise(x, y, cell, (uint32_t)o);
                amp *= o < 3 ? 0.62 : 0.5;
            }
            /* Fine texture stronger in the lower half (grass, gravel). */
            if (v > 0.6) t += 10 * detail * noise(x, y, 2.0, 99) * (v - 0.6) / 0.4;
            const double cr = 6 * noise(x, y, 64, 7), cb = 6 * noise(x, y, 80, 8);
            seed = seed * 1664525u + 1013904223u;
            const double n = ((seed >> 24) % 5) - 2.0; /* sensor noise */
            const double px[3] = {r + t + cr + n, g + t + n, b + t + cb + n};
            for (int k = 0; k < 3; ++k) {
                const int q = (int)lrint(px[k]);
                row[x * 3 + k] = (unsigned char)(q < 0 ? 0 : q > 255 ? 255 : q);
            }
        }
        fwrite(row, 1, (size_t)w * 3, stdout);
    }
    free(row);
    return 0;
}
