import { BrowserRouter, Navigate, Route, Routes } from 'react-router'
import { ConfigProvider } from './state/ConfigProvider.jsx'
import { AppProgressProvider } from './state/AppProgressProvider.jsx'
import AppLayout from './components/AppLayout.jsx'
import ProfilePage from './pages/ProfilePage.jsx'
import ConnectPage from './pages/ConnectPage.jsx'
import BuildingPage from './pages/BuildingPage.jsx'
import ReviewPage from './pages/ReviewPage.jsx'
import ProcessingPage from './pages/ProcessingPage.jsx'
import DonePage from './pages/DonePage.jsx'
import EarningsPage from './pages/EarningsPage.jsx'
import ImprovePage from './pages/ImprovePage.jsx'

// The configuration comes first (the cloud client must have it before any page runs), then the
// saved progress, then the routes inside the one layout.
export default function App() {
  return (
    <ConfigProvider>
      <AppProgressProvider>
        <BrowserRouter>
          <Routes>
            <Route element={<AppLayout />}>
              <Route path="/" element={<ProfilePage />} />
              <Route path="/connect" element={<ConnectPage />} />
              <Route path="/building" element={<BuildingPage />} />
              <Route path="/review" element={<ReviewPage />} />
              <Route path="/processing" element={<ProcessingPage />} />
              <Route path="/done" element={<DonePage />} />
              <Route path="/improve" element={<ImprovePage />} />
              <Route path="/earnings" element={<EarningsPage />} />
              {/* A typed or stale address is replaced, so Back does not return to it. */}
              <Route path="*" element={<Navigate to="/" replace />} />
            </Route>
          </Routes>
        </BrowserRouter>
      </AppProgressProvider>
    </ConfigProvider>
  )
}
