import { createContext, useContext, useEffect, useMemo, useState } from 'react'
import * as progress from './progress.js'

const AppProgressContext = createContext(null)

function readSavedText() {
  try {
    return globalThis.localStorage?.getItem(progress.PROGRESS_KEY) ?? null
  } catch {
    return null
  }
}

function writeSavedText(text) {
  try {
    globalThis.localStorage?.setItem(progress.PROGRESS_KEY, text)
  } catch {
    // Storage full or switched off: the record lives on in memory and the next save tries again.
  }
}

// Holds the one progress record of the UI and saves it after every change.
export function AppProgressProvider({ children }) {
  const [record, setRecord] = useState(() => progress.loadProgress(readSavedText()))

  useEffect(() => {
    writeSavedText(progress.savedProgressText(record))
  }, [record])

  // Each operation works on the record as it is when React applies it, never on a copy a page
  // took earlier; their identities never change, so pages may list them as effect dependencies.
  const operations = useMemo(() => {
    const apply = (op) => (arg) => setRecord((current) => op(current, arg))
    return {
      setProfile: apply(progress.setProfile),
      addConnectedAccount: apply(progress.addConnectedAccount),
      removeConnectedAccount: apply(progress.removeConnectedAccount),
      addEmails: apply(progress.addEmails),
      setProjectId: apply(progress.setProjectId),
      setBuildComplete: apply(progress.setBuildComplete),
      setKelvaneResult: apply(progress.setKelvaneResult),
      clearKelvaneResult: () => setRecord(progress.clearKelvaneResult),
    }
  }, [])

  const value = useMemo(
    () => ({
      profile: record.profile,
      connectedAccounts: record.connectedAccounts,
      accumulatedEmails: record.accumulatedEmails,
      projectId: record.projectId,
      buildComplete: record.buildComplete,
      kelvaneResult: record.kelvaneResult,
      ...operations,
    }),
    [record, operations],
  )

  return <AppProgressContext.Provider value={value}>{children}</AppProgressContext.Provider>
}

export function useAppProgress() {
  const value = useContext(AppProgressContext)
  if (value === null) throw new Error('useAppProgress must be used within AppProgressProvider')
  return value
}
