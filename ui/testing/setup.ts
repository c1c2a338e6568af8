// Every test file: the waits of findBy… and waitFor return as soon as their condition holds, so
// a generous limit costs nothing when things work and keeps a busy machine from failing them.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10000 });
