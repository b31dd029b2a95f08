// Loaded first by the node tests (`node --import ./testing/register.mjs --test`): swaps the
// shipped serverless origin for the test's settable one. The Vite build never sees this.
import { register } from 'node:module'

register('./substitutes.mjs', import.meta.url)
