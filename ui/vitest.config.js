import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.js'

// Vitest takes the components' tests (.jsx); the pure modules' *.test.js belong to node --test.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['src/**/*.test.jsx', 'test/**/*.test.jsx'],
      environment: 'jsdom',
    },
  }),
)
