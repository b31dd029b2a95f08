import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The shell's asset table knows exactly these three files, so their names are fixed here
// instead of being derived from the content.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-xjnE8ba5.js',
        chunkFileNames: 'assets/index-xjnE8ba5.js',
        assetFileNames: 'assets/index-CxB2bpjB[extname]',
        inlineDynamicImports: true,
      },
    },
  },
})
