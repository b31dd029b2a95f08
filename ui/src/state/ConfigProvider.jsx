import { createContext, useContext, useEffect, useState } from 'react'
import { backendCommands } from '../backend/commands.js'
import { applyAppConfig } from '../cloud/transport.js'

const ConfigContext = createContext({ config: null, loading: true })

function LoadingScreen() {
  return (
    <div className="flex h-screen w-screen items-center justify-center bg-[var(--color-bg)]" role="status">
      <div className="h-6 w-6 animate-spin rounded-full border-2 border-[var(--color-primary)] border-t-transparent" />
    </div>
  )
}

// Loads the backend's configuration once and gives it to the cloud client before any child
// mounts, so no page can reach the cloud service with the client's initial settings.
export function ConfigProvider({ children }) {
  const [state, setState] = useState({ config: null, loading: true })

  useEffect(() => {
    let mounted = true
    async function load() {
      let config = null
      try {
        const reply = await backendCommands.getAppConfig()
        await settle(() => applyAppConfig(reply))
        config = reply
      } catch {
        // Without a reply the cloud client fetches one itself; the sidebar uses its fallbacks.
        await settle(() => applyAppConfig())
      }
      if (mounted) setState({ config, loading: false })
    }
    load()
    return () => {
      mounted = false
    }
  }, [])

  return (
    <ConfigContext.Provider value={state}>{state.loading ? <LoadingScreen /> : children}</ConfigContext.Provider>
  )
}

// applyAppConfig is not meant to fail; should it, the UI must still come up.
async function settle(apply) {
  try {
    await apply()
  } catch {
    // ignored on purpose
  }
}

export function useConfig() {
  return useContext(ConfigContext)
}
