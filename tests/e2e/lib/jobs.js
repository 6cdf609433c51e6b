// How many test files run at once: one per core, at most one per 1.5 GB of memory (each file runs
// a page host and a Chromium or two) and at most 8, past which the suite is no faster here.
// TESSIVA_E2E_JOBS overrides it.
import { availableParallelism, totalmem } from 'node:os';

const asked = Number(process.env.TESSIVA_E2E_JOBS);
const jobs = asked > 0 ? asked : Math.max(1, Math.min(availableParallelism(), Math.floor(totalmem() / (1.5 * 2 ** 30)), 8));
process.stdout.write(String(Math.floor(jobs)));
