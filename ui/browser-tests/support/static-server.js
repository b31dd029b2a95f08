// Serves the built UI on 127.0.0.1 the way the shell serves its asset table: a known file as
// itself, every other path as the page. "/__blank" is an empty page of the same origin, where
// tests write the saved progress before the UI loads.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { join, normalize, extname } from 'node:path'

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }

export async function startStaticServer(distDir) {
  const page = await readFile(join(distDir, 'index.html'))
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname)
    if (path === '/__blank') {
      res.writeHead(200, { 'content-type': 'text/html' })
      res.end('<!doctype html><title>blank</title>')
      return
    }
    const file = normalize(join(distDir, path))
    if (file.startsWith(distDir) && path !== '/' && kTypes[extname(file)]) {
      try {
        const bytes = await readFile(file)
        res.writeHead(200, { 'content-type': kTypes[extname(file)] })
        res.end(bytes)
        return
      } catch {
        // not a file of the build: answer with the page
      }
    }
    res.writeHead(200, { 'content-type': 'text/html' })
    res.end(page)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
